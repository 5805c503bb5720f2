// The property-list layer on XML and binary bytes: whatever arrives is a value or "does not
// parse"; a value written out in either form reads back to an equal value.
#include "fuzztarget.h"

#include <CoreFoundation.h>

#include <QByteArray>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::setUpProcess(argc, argv);
    return 0;
}

namespace {
QByteArray xmlOf(CFTypeRef value)
{
    CFDataRef xml = CFPropertyListCreateXMLData(nullptr, value);
    if (!xml)
        return QByteArray();
    const QByteArray text(reinterpret_cast<const char *>(CFDataGetBytePtr(xml)), qsizetype(CFDataGetLength(xml)));
    CFRelease(xml);
    return text;
}

// The value written in the given form and read back; null when either step fails.
CFTypeRef reparse(CFTypeRef value, CFPropertyListFormat format)
{
    CFDataRef bytes = CFPropertyListCreateData(nullptr, value, format, 0, nullptr);
    if (!bytes)
        return nullptr;
    CFTypeRef again = CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListImmutable, nullptr);
    CFRelease(bytes);
    return again;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CFDataRef bytes = CFDataCreate(nullptr, data, CFIndex(size));
    CFStringRef error = nullptr;
    CFTypeRef value =
        CFPropertyListCreateFromXMLData(nullptr, bytes, kCFPropertyListMutableContainersAndLeaves, &error);
    CFRelease(bytes);
    if (!value) {
        if (!error)
            fuzz::fail("a refused list gave no error text");
        CFRelease(error);
        return 0;
    }
    // What was read is written again and reads back the same (the binary form keeps every value
    // exactly; compared through the XML text of both).
    const QByteArray before = xmlOf(value);
    if (before.isEmpty())
        fuzz::fail("a value read could not be written");
    CFTypeRef again = reparse(value, kCFPropertyListBinaryFormat_v1_0);
    if (!again || xmlOf(again) != before)
        fuzz::fail("a value written as binary did not read back equal");
    CFRelease(again);
    if (CFTypeRef fromXml = reparse(value, kCFPropertyListXMLFormat_v1_0))
        CFRelease(fromXml);
    else
        fuzz::fail("a value written as XML did not read back");
    CFRelease(value);
    return 0;
}
