// One reply page of the installation service's app browse, read from the parsed reply into
// what the listings use.
#include "mobiledevicebridge_p.h"

#include <cstdlib>
#include <memory>

using namespace bridge;

// False means only that the reply is no dictionary. A dictionary without a list returns true with
// hasList false, so the caller can still use its status. The page is reset first, so one page can
// serve for a whole stream of replies.
bool bridge::browsePageFromPlist(CFTypeRef reply, BrowsePage *page)
{
    if (!hasType(reply, &CFFunctions::dictionaryType))
        return false;
    *page = BrowsePage();
    page->status = stringFor(reply, literal("Status"));
    page->total = cfNumberToInt(static_cast<CFNumberRef>(valueFor(reply, literal("Total"))));
    CFTypeRef list = valueFor(reply, literal("CurrentList"));
    page->hasList = hasType(list, &CFFunctions::arrayType);
    if (!page->hasList)
        return true;
    const CFIndex count = cf()->CFArrayGetCount(static_cast<CFArrayRef>(list));
    // Each element keeps its slot; one that is not a dictionary is left with dictionary false.
    page->items.resize(size_t(count));
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef item = cf()->CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), i);
        BrowseEntry &entry = page->items[size_t(i)];
        entry.dictionary = hasType(item, &CFFunctions::dictionaryType);
        if (!entry.dictionary)
            continue;
        for (size_t field = 0; field < kBrowseFieldCount; ++field) {
            CFTypeRef value = valueFor(item, cf()->__CFStringMakeConstantString(kBrowseFields[field]));
            if (hasType(value, &CFFunctions::stringType)) {
                // A text over the limit is left out, as if the device had not sent it.
                if (cf()->CFStringGetLength(static_cast<CFStringRef>(value)) > kMaxAppText)
                    continue;
                std::unique_ptr<char, decltype(&free)> text(cfStringCopyUtf8(static_cast<CFStringRef>(value)), &free);
                if (text)
                    entry.strings[field] = std::string(text.get());
            } else {
                // A value that is not a string goes in as a number, and a missing one as 0.
                entry.numbers[field] = cfNumberToInt64(static_cast<CFNumberRef>(value));
            }
        }
    }
    return true;
}
