/*
 * C interface of libCoreFoundation.so, the property-list object library the device
 * libraries and the program share. Objects are reference counted; every function
 * accepts a null or wrong-typed argument and then returns 0, false or null.
 * Allocator arguments are ignored (pass null).
 */
#ifndef QUILLON_COREFOUNDATION_H
#define QUILLON_COREFOUNDATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CF_EXPORT extern __attribute__((visibility("default")))

typedef unsigned char Boolean;
typedef intptr_t CFIndex;
typedef uintptr_t CFTypeID;
typedef uintptr_t CFOptionFlags;
typedef uint32_t CFStringEncoding;
typedef double CFAbsoluteTime; /* seconds since 2001-01-01 00:00:00 UTC */

typedef const void *CFTypeRef;
typedef const void *CFPropertyListRef;
typedef const struct __CFAllocator *CFAllocatorRef;
typedef const struct __CFString *CFStringRef;
typedef const struct __CFNumber *CFNumberRef;
typedef const struct __CFBoolean *CFBooleanRef;
typedef const struct __CFData *CFDataRef;
typedef const struct __CFDate *CFDateRef;
typedef const struct __CFArray *CFArrayRef;
typedef struct __CFArray *CFMutableArrayRef;
typedef const struct __CFDictionary *CFDictionaryRef;
typedef struct __CFDictionary *CFMutableDictionaryRef;
typedef const struct __CFURL *CFURLRef;
typedef struct __CFReadStream *CFReadStreamRef;
typedef struct __CFError *CFErrorRef;

typedef struct
{
    CFIndex location;
    CFIndex length;
} CFRange;

/* The callback tables only mark "containers of CF objects": contents are always
 * retained, released and compared as CF objects, whatever the table holds. */
typedef struct
{
    CFIndex version;
    const void *(*retain)(CFAllocatorRef, const void *);
    void (*release)(CFAllocatorRef, const void *);
    CFStringRef (*copyDescription)(const void *);
    Boolean (*equal)(const void *, const void *);
    CFIndex (*hash)(const void *);
} CFDictionaryKeyCallBacks;

typedef struct
{
    CFIndex version;
    const void *(*retain)(CFAllocatorRef, const void *);
    void (*release)(CFAllocatorRef, const void *);
    CFStringRef (*copyDescription)(const void *);
    Boolean (*equal)(const void *, const void *);
} CFDictionaryValueCallBacks;

typedef CFDictionaryValueCallBacks CFArrayCallBacks;

enum {
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100
};

enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14
};
typedef CFIndex CFNumberType;

enum {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200
};
typedef CFIndex CFPropertyListFormat;

enum {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
};

enum {
    kCFURLPOSIXPathStyle = 0,
    kCFURLHFSPathStyle = 1,
    kCFURLWindowsPathStyle = 2 /* taken as the native (POSIX) path here */
};
typedef CFIndex CFURLPathStyle;

#define kCFNotFound ((CFIndex)-1)

/* Data exports. */
CF_EXPORT const CFAllocatorRef kCFAllocatorDefault; /* null */
CF_EXPORT const CFAllocatorRef kCFAllocatorNull; /* "do not free" for ...NoCopy */
CF_EXPORT const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
CF_EXPORT const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
CF_EXPORT const CFArrayCallBacks kCFTypeArrayCallBacks;
CF_EXPORT const CFBooleanRef kCFBooleanTrue;
CF_EXPORT const CFBooleanRef kCFBooleanFalse;

/* Objects. CFRelease of null is a no-op; constant strings ignore retain and release. */
CF_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
CF_EXPORT void CFRelease(CFTypeRef cf);
CF_EXPORT CFIndex CFGetRetainCount(CFTypeRef cf);
CF_EXPORT CFTypeID CFGetTypeID(CFTypeRef cf); /* 0 for null */
CF_EXPORT CFTypeID CFStringGetTypeID(void);
CF_EXPORT CFTypeID CFNumberGetTypeID(void);
CF_EXPORT CFTypeID CFBooleanGetTypeID(void);
CF_EXPORT CFTypeID CFDataGetTypeID(void);
CF_EXPORT CFTypeID CFDateGetTypeID(void);
CF_EXPORT CFTypeID CFArrayGetTypeID(void);
CF_EXPORT CFTypeID CFDictionaryGetTypeID(void);
CF_EXPORT CFTypeID CFURLGetTypeID(void);
CF_EXPORT CFTypeID CFReadStreamGetTypeID(void);

/* Strings (UTF-8 inside; lengths count UTF-16 units). */
CF_EXPORT CFStringRef __CFStringMakeConstantString(const char *cStr);
CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr, CFStringEncoding encoding);
CF_EXPORT CFIndex CFStringGetLength(CFStringRef str);
CF_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CF_EXPORT Boolean CFStringGetCString(CFStringRef str, char *buffer, CFIndex bufferSize, CFStringEncoding encoding);
CF_EXPORT const char *CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
CF_EXPORT const uint16_t *CFStringGetCharactersPtr(CFStringRef str); /* always null */
CF_EXPORT CFStringEncoding CFStringGetSystemEncoding(void);
CF_EXPORT CFStringEncoding CFStringGetFastestEncoding(CFStringRef str);

/* Numbers: a signed 64-bit integer or a double. Property-list integers above 2^63 - 1
 * are kept as their 64-bit two's-complement pattern. GetValue returns true when the
 * value fits the type exactly; reals are truncated toward zero for integer types. */
CF_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void *valuePtr);
CF_EXPORT CFNumberType CFNumberGetType(CFNumberRef number);
CF_EXPORT Boolean CFNumberIsFloatType(CFNumberRef number);
CF_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void *valuePtr);

CF_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);

/* Data. */
CF_EXPORT CFDataRef CFDataCreate(CFAllocatorRef alloc, const uint8_t *bytes, CFIndex length);
CF_EXPORT CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef alloc, const uint8_t *bytes, CFIndex length,
                                                CFAllocatorRef bytesDeallocator);
CF_EXPORT CFIndex CFDataGetLength(CFDataRef data);
CF_EXPORT const uint8_t *CFDataGetBytePtr(CFDataRef data);
CF_EXPORT void CFDataGetBytes(CFDataRef data, CFRange range, uint8_t *buffer);

/* Dates. */
CF_EXPORT CFDateRef CFDateCreate(CFAllocatorRef alloc, CFAbsoluteTime at);
CF_EXPORT CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);

/* Arrays. */
CF_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFArrayCallBacks *callBacks);
CF_EXPORT void CFArrayAppendValue(CFMutableArrayRef array, const void *value);
CF_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);
CF_EXPORT const void *CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

/* Dictionaries: keys are strings, compared by content. */
CF_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                           const CFDictionaryKeyCallBacks *keyCallBacks,
                                                           const CFDictionaryValueCallBacks *valueCallBacks);
CF_EXPORT void CFDictionarySetValue(CFMutableDictionaryRef dict, const void *key, const void *value);
CF_EXPORT void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void *key, const void *value);
CF_EXPORT const void *CFDictionaryGetValue(CFDictionaryRef dict, const void *key);
CF_EXPORT Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void *key);
CF_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
/* Fills keys[] and values[] (either may be null) in insertion order, not retained. */
CF_EXPORT void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void **keys, const void **values);

/* Property lists. The error string of the reading functions is a new string (+1). */
CF_EXPORT CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef plist);
CF_EXPORT CFDataRef CFPropertyListCreateData(CFAllocatorRef alloc, CFPropertyListRef plist, CFPropertyListFormat format,
                                             CFOptionFlags options, CFErrorRef *error);
CF_EXPORT CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef alloc, CFDataRef xmlData,
                                                            CFOptionFlags mutabilityOption, CFStringRef *errorString);
CF_EXPORT CFPropertyListRef CFPropertyListCreateFromStream(CFAllocatorRef alloc, CFReadStreamRef stream,
                                                           CFIndex streamLength, CFOptionFlags mutabilityOption,
                                                           CFPropertyListFormat *format, CFStringRef *errorString);

/* Files. */
CF_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath, CFURLPathStyle pathStyle,
                                                 Boolean isDirectory);
CF_EXPORT CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL);
CF_EXPORT Boolean CFReadStreamOpen(CFReadStreamRef stream);
CF_EXPORT CFIndex CFReadStreamRead(CFReadStreamRef stream, uint8_t *buffer, CFIndex bufferLength);
CF_EXPORT void CFReadStreamClose(CFReadStreamRef stream);

/* No run loop is needed: device notifications come on the device library's own thread. */
CF_EXPORT void CFRunLoopRun(void);

#ifdef __cplusplus
}
#endif

#endif
