/*
 * C interface of libiTunesMobileDevice.so: attached-device events, lockdown values,
 * device services handed out as socket descriptors, the uninstall exchange and the
 * file service (AFC). Two builds export it: one over libimobiledevice for real devices
 * and one simulated device for tests and the demo.
 *
 * Texts and names given to the AMDevice* functions are CF strings; AFC paths, names,
 * keys and values are NUL-terminated UTF-8. Results: 0 is success. Failure codes never
 * fall in 1..8, and a full device is AFCERR_NO_SPACE (9).
 */
#ifndef QUILLON_MOBILEDEVICE_H
#define QUILLON_MOBILEDEVICE_H

#include <stdint.h>

#include "CoreFoundation.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AMD_EXPORT extern __attribute__((visibility("default")))

typedef struct am_device *AMDeviceRef;
typedef struct am_device_notification *AMDeviceNotificationRef;
typedef struct am_service_connection *AMDServiceConnectionRef;
typedef struct afc_connection *AFCConnectionRef;
typedef struct afc_directory *AFCDirectoryRef;
typedef struct afc_dictionary *AFCDictionaryRef;
typedef uint64_t AFCFileRef;

/* Messages of a DeviceNotification. */
enum {
    DEVICE_NOTIFICATION_CONNECTED = 1,
    DEVICE_NOTIFICATION_DISCONNECTED = 2
};

/* Passed to the notification callback, on a thread of the library's own. The handle is
 * the same for every event of one device and stays valid until the process ends. */
struct DeviceNotification
{
    AMDeviceRef device;
    uint32_t message;
};

typedef void (*AMDeviceNotificationCallback)(struct DeviceNotification *info);

/* Result codes. */
enum {
    MDERR_OK = 0,
    AFCERR_NO_SPACE = 9, /* the device is full; equals the program's "no space" result */

    MDERR_INVALID_ARGUMENT = 0x100,
    MDERR_NO_DEVICE, /* the device is gone or the handle is unknown */
    MDERR_NOT_CONNECTED, /* AMDeviceConnect was not called or failed */
    MDERR_CONNECT_FAILED, /* usbmuxd or lockdown could not be reached */
    MDERR_NOT_PAIRED, /* no pair record, or the device refused it */
    MDERR_SESSION_FAILED,
    MDERR_SERVICE_FAILED, /* the service could not be started */
    MDERR_SEND_FAILED,
    MDERR_RECEIVE_FAILED, /* no reply, a short reply or one that does not parse */
    MDERR_DEVICE_ERROR, /* the device answered with an "Error" */
    MDERR_UNSUPPORTED,
    MDERR_NO_MEMORY,
    MDERR_ALREADY_SUBSCRIBED,
    MDERR_TIMEOUT, /* the device (or usbmuxd) did not answer in time */
    MDERR_SESSION_INSECURE, /* the device would start the session without TLS: refused */

    AFCERR_INVALID_ARGUMENT = 0x200,
    AFCERR_NOT_CONNECTED, /* the socket is not a started file service */
    AFCERR_NOT_FOUND,
    AFCERR_PERMISSION_DENIED,
    AFCERR_IO,
    AFCERR_UNKNOWN,
    AFCERR_TIMEOUT /* the device did not answer in time */
};

/* Device events and connection. */
AMD_EXPORT int AMDeviceNotificationSubscribe(AMDeviceNotificationCallback callback, uint32_t unused0, uint32_t unused1,
                                             void *context, AMDeviceNotificationRef *subscription);
/* Stops the events; returns after a callback running on another thread has ended. When the last
 * subscription ends, every exchange with a device still under way ends at once (its call fails),
 * and every later one fails at once until the next subscription, so that no device keeps that
 * callback or any other caller waiting. */
AMD_EXPORT int AMDeviceNotificationUnsubscribe(AMDeviceNotificationRef subscription);
AMD_EXPORT int AMDeviceRetain(AMDeviceRef device);
AMD_EXPORT int AMDeviceRelease(AMDeviceRef device);
AMD_EXPORT int AMDeviceConnect(AMDeviceRef device);
AMD_EXPORT int AMDeviceIsPaired(AMDeviceRef device); /* 1 paired, 0 not */
AMD_EXPORT int AMDeviceStartSession(AMDeviceRef device);
AMD_EXPORT int AMDeviceStopSession(AMDeviceRef device);
AMD_EXPORT int AMDeviceDisconnect(AMDeviceRef device);

/* A new object (+1) or null. Domain null = the device's top-level values. */
AMD_EXPORT CFTypeRef AMDeviceCopyValue(AMDeviceRef device, CFStringRef domain, CFStringRef key);

/* *serviceSocket receives a descriptor >= 3 that the caller closes, or 0 when the
 * service did not start. Needs a connected device with an open session. */
AMD_EXPORT int AMDeviceStartService(AMDeviceRef device, CFStringRef serviceName, int *serviceSocket, void *unused);

/* Runs the whole uninstall exchange on an installation-proxy socket. */
AMD_EXPORT int AMDeviceUninstallApplication(int serviceSocket, CFStringRef bundleId, CFDictionaryRef options,
                                            void *callback, void *context);

/* Exported so that every name binds; not supported (MDERR_UNSUPPORTED). */
AMD_EXPORT int AMDeviceSecureStartService(AMDeviceRef device, CFStringRef serviceName, CFDictionaryRef options,
                                          AMDServiceConnectionRef *connection);
AMD_EXPORT int AMDServiceConnectionGetSocket(AMDServiceConnectionRef connection);
AMD_EXPORT int AMDeviceTransferApplication(int serviceSocket, CFStringRef path, CFDictionaryRef options, void *callback,
                                           void *context);
AMD_EXPORT int AMDeviceInstallApplication(int serviceSocket, CFStringRef path, CFDictionaryRef options, void *callback,
                                          void *context);

/* File service over a socket from AMDeviceStartService ("com.apple.afc" or "com.apple.afc2"). */
enum {
    AFC_MODE_RDONLY = 1,
    AFC_MODE_RW = 2,
    AFC_MODE_WRONLY = 3, /* create or truncate for writing */
    AFC_MODE_WR = 4,
    AFC_MODE_APPEND = 5,
    AFC_MODE_RDAPPEND = 6
};

AMD_EXPORT int AFCConnectionOpen(int serviceSocket, uint32_t ioTimeout, AFCConnectionRef *connection);
AMD_EXPORT int AFCConnectionClose(AFCConnectionRef connection);
AMD_EXPORT int AFCFileRefOpen(AFCConnectionRef connection, const char *path, uint64_t mode, AFCFileRef *ref);
AMD_EXPORT int AFCFileRefRead(AFCConnectionRef connection, AFCFileRef ref, void *buffer, uint32_t *length);
AMD_EXPORT int AFCFileRefWrite(AFCConnectionRef connection, AFCFileRef ref, const void *buffer, uint32_t length);
AMD_EXPORT int AFCFileRefClose(AFCConnectionRef connection, AFCFileRef ref);
/* One name per call ("." and ".." included); *name null at the end. Names stay valid
 * until the next call on that directory or its close. */
AMD_EXPORT int AFCDirectoryOpen(AFCConnectionRef connection, const char *path, AFCDirectoryRef *dir);
AMD_EXPORT int AFCDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef dir, char **name);
AMD_EXPORT int AFCDirectoryClose(AFCConnectionRef connection, AFCDirectoryRef dir);
/* Pairs such as "st_ifmt" ("S_IFDIR", "S_IFREG", "S_IFLNK", ...), "st_size", "st_blocks",
 * "LinkTarget"; both null at the end. */
AMD_EXPORT int AFCFileInfoOpen(AFCConnectionRef connection, const char *path, AFCDictionaryRef *info);
AMD_EXPORT int AFCKeyValueRead(AFCDictionaryRef info, char **key, char **value);
AMD_EXPORT int AFCKeyValueClose(AFCDictionaryRef info);

#ifdef __cplusplus
}
#endif

#endif
