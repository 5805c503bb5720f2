/*
 * Turns CoreFoundation strings into std::string, and libplist nodes into CoreFoundation objects by
 * writing a binary property list and having CoreFoundation parse it.
 */
#include "cfvalue.h"

#include "plistnode.h"

#include "CoreFoundation.h"

#include <cstdint>
#include <vector>

namespace simdev {
namespace {
constexpr CFStringEncoding kUtf8 = kCFStringEncodingUTF8;
}

std::optional<std::string> cfText(const void *cfString)
{
    if (!cfString || CFGetTypeID(static_cast<CFTypeRef>(cfString)) != CFStringGetTypeID())
        return std::nullopt;
    auto string = static_cast<CFStringRef>(cfString);
    // The maximum leaves out the terminator, hence the 1. A length that cannot be expressed comes
    // back negative and ends as a one-byte buffer, which the conversion then refuses.
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kUtf8) + 1;
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1), '\0');
    if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()), kUtf8))
        return std::nullopt;
    return std::string(buffer.data());
}

const void *cfCopyOf(plist_t node)
{
    if (!node)
        return nullptr;
    // A value alone is not a property-list document for every reader: wrap it in a dictionary.
    PlistPtr wrapper(plist_new_dict());
    // The dictionary takes ownership of what it is given, so it gets a copy and the caller keeps
    // its node.
    plist_dict_set_item(wrapper.get(), "v", plist_copy(node));
    const std::string bytes = toBinary(wrapper.get());
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<CFIndex>(bytes.size()));
    auto dict = static_cast<CFDictionaryRef>(CFPropertyListCreateFromXMLData(nullptr, data, 0, nullptr));
    CFRelease(data);
    CFTypeRef value = dict ? CFDictionaryGetValue(dict, __CFStringMakeConstantString("v")) : nullptr;
    // The dictionary only lends the value; it is retained before the dictionary goes, and that
    // reference passes to the caller.
    if (value)
        CFRetain(value);
    CFRelease(dict);
    return value;
}

} // namespace simdev
