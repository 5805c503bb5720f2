#include "cfvalue.h"

#include "plistnode.h"

#include <cstdint>
#include <vector>

extern "C" {
// Until the shared declarations land.
typedef const void *CFTypeRef;
typedef intptr_t CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned char Boolean;
typedef uint32_t CFStringEncoding;
CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeID CFStringGetTypeID(void);
CFIndex CFStringGetLength(CFTypeRef string);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFTypeRef string, char *buffer, CFIndex size, CFStringEncoding encoding);
CFTypeRef CFDataCreate(CFTypeRef allocator, const uint8_t *bytes, CFIndex length);
CFTypeRef CFPropertyListCreateFromXMLData(CFTypeRef allocator, CFTypeRef data, uintptr_t options, CFTypeRef *error);
CFTypeRef CFDictionaryGetValue(CFTypeRef dict, const void *key);
CFTypeRef __CFStringMakeConstantString(const char *text);
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
}

namespace simdev {
namespace {
constexpr CFStringEncoding kUtf8 = 0x08000100;
}

std::optional<std::string> cfText(const void *cfString)
{
    if (!cfString || CFGetTypeID(cfString) != CFStringGetTypeID())
        return std::nullopt;
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(cfString), kUtf8) + 1;
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1), '\0');
    if (!CFStringGetCString(cfString, buffer.data(), static_cast<CFIndex>(buffer.size()), kUtf8))
        return std::nullopt;
    return std::string(buffer.data());
}

const void *cfCopyOf(plist_t node)
{
    if (!node)
        return nullptr;
    // A value alone is not a property-list document for every reader: wrap it in a dictionary.
    PlistPtr wrapper(plist_new_dict());
    plist_dict_set_item(wrapper.get(), "v", plist_copy(node));
    const std::string bytes = toBinary(wrapper.get());
    CFTypeRef data = CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<CFIndex>(bytes.size()));
    CFTypeRef dict = CFPropertyListCreateFromXMLData(nullptr, data, 0, nullptr);
    CFRelease(data);
    CFTypeRef value = dict ? CFDictionaryGetValue(dict, __CFStringMakeConstantString("v")) : nullptr;
    if (value)
        CFRetain(value);
    CFRelease(dict);
    return value;
}

} // namespace simdev
