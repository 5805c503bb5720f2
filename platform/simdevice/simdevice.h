#pragma once

// Control of the simulated device library. Only this build of libiTunesMobileDevice.so
// exports these functions; tests and the demo look them up with dlsym.
//
// Scenario: JSON text, or the path of a JSON file (see scenarios/ for examples). When the
// environment variable QUILLON_SIMDEVICE_SCENARIO names one, its devices attach at the
// first AMDeviceNotificationSubscribe. One device object, or {"devices": [...]}; keys:
//   name, paired (true), afc2 (false: a stock device without the whole-system file service)
//   values / diskUsage / domains: lockdown values merged over defaults (null removes one);
//     JSON integers become plist integers, {"$data": base64}, {"$real": x}, {"$uint": "n"}
//   apps: attribute dictionaries (CFBundleIdentifier required; ApplicationType "User" and
//     a Path by default) with "icon": {"color": "#rrggbb", "size": n} | {"file": path} |
//     "none" (no "pngData") | "noreply" (a zero-length reply); generatedApps: {count,
//     prefix, name, type, staticDiskUsage, dynamicDiskUsage, icon} for large libraries
//   browsePageSize (20), browseTotal ("Total" announced, default the real count)
//   files: {path: "dir" | {"size": n} | {"text": "..."} | {"link": target}}
//   folder: a host folder (relative to the scenario file) that holds the device's files
//     in place of the in-memory tree
//   faults: [{"fault", "service", "arg"}], installReplies: as SimDevice_SetInstallReplies
//
// Faults (SimDevice_SetFault; `service` null or "" for every service, else a service
// name or its last part such as "installation_proxy", "springboardservices", "afc2"):
//   persistent until SimDevice_ClearFaults:
//     connectFails, unpaired, busy (sessions refused), retainFails, serviceFails (no socket),
//     binary (replies as binary plists), latency (arg ms before each reply),
//     wrongTypes (numbers in replies and values become strings, strings numbers, data a string)
//   one-shot, on the next reply of the service:
//     splitLength (length word in two sends, arg ms apart), splitBody (body in pieces of arg
//     bytes), zeroLength (a zero length word in place of the reply), closeAfterLength,
//     closeMidBody, oversized (length word claims arg bytes, then the body, then the end),
//     garbage (a body that is no property list), stall (reply held arg ms, 0 = until
//     SimDevice_Release or the program closes the socket)
//   one-shot, counted:
//     closeAfterReplies (arg replies go out, then the connection ends)
//     failInstall (arg progress replies, then an "Error" reply; default 2)
//     stallInstall (arg progress replies, then held until SimDevice_Release)
//     failUninstall (an "Error" reply after the first progress)
//     detachDuringUpload (once a file has arg bytes, the device is unplugged mid-write)
//     diskFull (writes beyond arg bytes of a file fail with 9, "no space left")
//     writeFails (the next file write fails)

#ifdef __cplusplus
extern "C" {
#endif

// Attaches the scenario's devices (announced to every subscriber); the id of the first
// device (the others follow in order), 0 when the scenario does not load.
typedef int (*SimDevice_AttachFn)(const char *scenario);
// Unplugs / plugs back a device; its handle stays the same. 0 on success.
typedef int (*SimDevice_DetachFn)(int id);
typedef int (*SimDevice_ReattachFn)(int id);
typedef void (*SimDevice_DetachAllFn)(void);
// The AMDeviceRef of a device, as notifications carry it.
typedef void *(*SimDevice_HandleFn)(int id);
typedef int (*SimDevice_SetFaultFn)(int id, const char *service, const char *fault, long long arg);
typedef void (*SimDevice_ClearFaultsFn)(int id);
// Lets every stalled reply of the device go.
typedef void (*SimDevice_ReleaseFn)(int id);
// Sets a value (JSON text, "null" removes it) of a domain ("" or null for none).
typedef int (*SimDevice_SetValueFn)(int id, const char *domain, const char *key, const char *json);
// The next install answers with exactly these replies (JSON array of objects, sent in
// order with the faults set), then waits for the next request; a reply with "Status"
// "Complete" among them installs the uploaded package. 0 on success.
typedef int (*SimDevice_SetInstallRepliesFn)(int id, const char *json);
// An XML property list (array) of every request received, oldest first: dictionaries with
// "Service" (service name, or "lockdown" / "afc"), "Call" for library calls, "Argument"
// and "Request" (the message as received). Free with SimDevice_Free.
typedef char *(*SimDevice_CopyRequestLogFn)(int id);
typedef void (*SimDevice_ClearRequestLogFn)(int id);
// The installed apps as an XML property list (array of attribute dictionaries).
typedef char *(*SimDevice_CopyAppListFn)(int id);
// Copies up to `capacity` bytes of a device file; its size, or -1 when it does not exist.
typedef long long (*SimDevice_ReadFileFn)(int id, const char *path, void *buffer, long long capacity);
// Waits until every notification posted so far has been delivered; 0 when it was.
typedef int (*SimDevice_WaitIdleFn)(int timeoutMs);
typedef const char *(*SimDevice_LastErrorFn)(void);
typedef void (*SimDevice_FreeFn)(void *memory);

#ifdef __cplusplus
}
#endif
