/* A device library that loads but is broken in one way, for the loader's failure codes.
 * Built three times: without the subscription function, refusing the subscription, and
 * without one of the file-service functions the program calls. */
#define EXPORT __attribute__((visibility("default")))

#define STUB(name)                                                                                                     \
    EXPORT int name(void)                                                                                              \
    {                                                                                                                  \
        return 0x100;                                                                                                  \
    }

#ifndef STUB_NO_SUBSCRIBE
EXPORT int AMDeviceNotificationSubscribe(void *callback, unsigned a, unsigned b, void *context, void **subscription)
{
    (void)callback;
    (void)a;
    (void)b;
    (void)context;
    *subscription = 0;
#ifdef STUB_REFUSE_SUBSCRIBE
    return 0x100;
#else
    return 0;
#endif
}
#endif

STUB(AMDeviceConnect)
STUB(AMDeviceIsPaired)
STUB(AMDeviceStartSession)
STUB(AMDeviceStopSession)
STUB(AMDeviceDisconnect)
STUB(AMDeviceRetain)
STUB(AMDeviceCopyValue)
STUB(AMDeviceStartService)
STUB(AMDeviceUninstallApplication)
STUB(AFCConnectionOpen)
STUB(AFCConnectionClose)
STUB(AFCFileRefOpen)
STUB(AFCFileRefWrite)
STUB(AFCFileRefClose)
STUB(AFCDirectoryOpen)
STUB(AFCDirectoryRead)
STUB(AFCDirectoryClose)
STUB(AFCFileInfoOpen)
STUB(AFCKeyValueRead)
#ifndef STUB_NO_AFC_KEY_VALUE_CLOSE
STUB(AFCKeyValueClose)
#endif
