// The CoreFoundation helpers: the bridge's own wrappers and the public ones the package
// reader also uses. Every value's type is checked before it is used.
#include "mobiledevicebridge_p.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

using namespace bridge;

namespace bridge {

// Without text or without the library the result is empty, which setValue and appendValue pass
// over.
CFRef makeString(const char *text)
{
    const CFFunctions *f = cf();
    if (!f || !text)
        return CFRef();
    return CFRef(f->CFStringCreateWithCString(nullptr, text, kUtf8));
}

CFRef makeString(const std::string &text)
{
    return makeString(text.c_str());
}

// The type is given as a member of the function table because the type ids are read from it at run
// time. Null is of no type, so callers may cast first and leave the check to this.
bool hasType(CFTypeRef object, CFTypeID CFFunctions::*type)
{
    const CFFunctions *f = cf();
    return f && object && f->CFGetTypeID(object) == f->*type;
}

// The 0 sets no limit on the number of entries. The callbacks make the dictionary retain its keys
// and values, so a temporary string may go right after setValue. The table must be loaded before
// this is called.
CFRef makeDictionary()
{
    const CFFunctions *f = cf();
    return CFRef(
        f->CFDictionaryCreateMutable(nullptr, 0, f->kCFTypeDictionaryKeyCallBacks, f->kCFTypeDictionaryValueCallBacks));
}

CFRef makeArray()
{
    const CFFunctions *f = cf();
    return CFRef(f->CFArrayCreateMutable(nullptr, 0, f->kCFTypeArrayCallBacks));
}

// A null value leaves the key out of the dictionary; the caller is not told.
void setValue(const CFRef &dict, CFTypeRef key, CFTypeRef value)
{
    if (dict && key && value)
        cf()->CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void *>(dict.get())), key, value);
}

void appendValue(const CFRef &array, CFTypeRef value)
{
    if (array && value)
        cf()->CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void *>(array.get())), value);
}

// The result is borrowed: it belongs to the dictionary, must not be released and is good only as
// long as the dictionary keeps it.
CFTypeRef valueFor(CFTypeRef dict, CFStringRef key)
{
    if (!hasType(dict, &CFFunctions::dictionaryType))
        return nullptr;
    return cf()->CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
}

bool containsKey(CFTypeRef dict, CFStringRef key)
{
    return hasType(dict, &CFFunctions::dictionaryType)
        && cf()->CFDictionaryContainsKey(static_cast<CFDictionaryRef>(dict), key);
}

// A missing key, a value of another type and an empty string all come back as an empty string.
// Where the difference matters, copyString returns null for the first two.
std::string stringFor(CFTypeRef dict, CFStringRef key)
{
    std::unique_ptr<char, decltype(&free)> text(cfStringCopyUtf8(static_cast<CFStringRef>(valueFor(dict, key))), &free);
    return text ? std::string(text.get()) : std::string();
}

// The caller releases the text with free.
char *copyString(CFTypeRef dict, CFStringRef key)
{
    return cfStringCopyUtf8(static_cast<CFStringRef>(valueFor(dict, key)));
}

} // namespace bridge

CFTypeRef dictGetValue(CFDictionaryRef dict, const char *key)
{
    if (!key || !hasType(dict, &CFFunctions::dictionaryType))
        return nullptr;
    // The temporary key is needed only for the lookup; the value returned still belongs to dict.
    CFRef name = makeString(key);
    return name ? cf()->CFDictionaryGetValue(dict, name.get()) : nullptr;
}

char *dictCopyString(CFDictionaryRef dict, CFStringRef key)
{
    if (!key)
        return nullptr;
    return cfStringCopyUtf8(static_cast<CFStringRef>(valueFor(dict, key)));
}

char *dictGetString(CFDictionaryRef dict, const char *key)
{
    return cfStringCopyUtf8(static_cast<CFStringRef>(dictGetValue(dict, key)));
}

// Returns a text to be released with free, or null when the object is not a string or cannot be
// converted.
char *cfStringCopyUtf8(CFStringRef string)
{
    if (!hasType(string, &CFFunctions::stringType))
        return nullptr;
    const CFFunctions *f = cf();
    const CFIndex length = f->CFStringGetLength(string);
    // The length counts UTF-16 units, and the maximum is the worst case in UTF-8, three bytes for
    // each. A string of 5 units gives 15, so 31 bytes are allocated below.
    const CFIndex maximum = f->CFStringGetMaximumSizeForEncoding(length, kUtf8);
    // The upper bound keeps 2 * maximum + 1 within a long.
    if (length < 0 || maximum < 0 || maximum > (LONG_MAX - 1) / 2)
        return nullptr;
    char *text = static_cast<char *>(calloc(size_t(2 * maximum + 1), 1));
    if (!text)
        return nullptr;
    // The whole buffer as capacity: with exactly 2 x maximum an empty string has no room
    // for its NUL and would come back as none.
    if (!f->CFStringGetCString(string, text, 2 * maximum + 1, kUtf8)) {
        free(text);
        return nullptr;
    }
    return text;
}

// A missing value and one of another type give 0, so the caller cannot tell them from a real 0.
int cfNumberToInt(CFNumberRef number)
{
    int value = 0;
    if (hasType(number, &CFFunctions::numberType))
        cf()->CFNumberGetValue(number, kCFNumberSInt32Type, &value);
    return value;
}

// For byte counts, which no longer fit an int from 2 GB on.
int64_t cfNumberToInt64(CFNumberRef number)
{
    int64_t value = 0;
    if (hasType(number, &CFFunctions::numberType))
        cf()->CFNumberGetValue(number, kCFNumberSInt64Type, &value);
    return value;
}

// The caller owns the result and may change it, containers and leaves alike.
CFPropertyListRef readPlistFile(const char *path, bool xmlExpected)
{
    const CFFunctions *f = cf();
    if (!f || !path)
        return nullptr;
    CFRef pathString = makeString(path);
    CFRef url(f->CFURLCreateWithFileSystemPath(nullptr, pathString.as<CFStringRef>(), kCFURLPOSIXPathStyle, false));
    CFRef stream(f->CFReadStreamCreateWithFile(nullptr, url.as<CFURLRef>()));
    CFPropertyListRef plist = nullptr;
    CFStringRef error = nullptr;
    const auto streamRef = static_cast<CFReadStreamRef>(const_cast<void *>(stream.get()));
    const bool opened = streamRef && f->CFReadStreamOpen(streamRef);
    if (opened) {
        CFIndex format = xmlExpected ? kCFPropertyListXMLFormat_v1_0 : kCFPropertyListBinaryFormat_v1_0;
        plist = f->CFPropertyListCreateFromStream(nullptr, streamRef, 0, kCFPropertyListMutableContainersAndLeaves,
                                                  &format, &error);
        f->CFReadStreamClose(streamRef);
    }
    if (!plist) {
        std::unique_ptr<char, decltype(&free)> text(cfStringCopyUtf8(error), &free);
        // Without an error text the message is chosen by how far the reading got: the stream did
        // not open, or its content did not parse.
        printf("\nerror: %s", text ? text.get() : opened ? "not a property list" : "the file does not open");
        fflush(stdout);
    }
    f->CFRelease(error);
    return plist;
}

// Unlike readPlistFile this gives an immutable list and prints nothing. The caller owns the
// result.
CFPropertyListRef readPlistData(const void *bytes, long length)
{
    const CFFunctions *f = cf();
    if (!f || !bytes || length <= 0)
        return nullptr;
    CFRef data(f->CFDataCreate(nullptr, static_cast<const uint8_t *>(bytes), CFIndex(length)));
    if (!data)
        return nullptr;
    CFStringRef error = nullptr;
    CFPropertyListRef plist =
        f->CFPropertyListCreateFromXMLData(nullptr, data.as<CFDataRef>(), kCFPropertyListImmutable, &error);
    f->CFRelease(error);
    return plist;
}

bool cfIsString(CFTypeRef object)
{
    return hasType(object, &CFFunctions::stringType);
}
bool cfIsNumber(CFTypeRef object)
{
    return hasType(object, &CFFunctions::numberType);
}
bool cfIsData(CFTypeRef object)
{
    return hasType(object, &CFFunctions::dataType);
}
bool cfIsArray(CFTypeRef object)
{
    return hasType(object, &CFFunctions::arrayType);
}
bool cfIsDictionary(CFTypeRef object)
{
    return hasType(object, &CFFunctions::dictionaryType);
}

// Null or another type counts as 0 elements, so a loop over a list that could not be read simply
// does not run.
long cfArrayCount(CFArrayRef array)
{
    return cfIsArray(array) ? cf()->CFArrayGetCount(array) : 0;
}

CFTypeRef cfArrayValueAt(CFArrayRef array, long index)
{
    // A value that is not an array has a count of 0, so this one test covers a wrong type as well
    // as a wrong index.
    if (index < 0 || index >= cfArrayCount(array))
        return nullptr;
    return cf()->CFArrayGetValueAtIndex(array, index);
}

// Accepts null, because the destructor of an empty CFRef comes here too.
void cfRelease(CFTypeRef object)
{
    const CFFunctions *f = cf();
    if (f && object)
        f->CFRelease(object);
}
