// The device's replies through their one reader, the property-list parse: a browse page is
// read from whatever the parse makes of the input, and an icon reply the short cut for the
// writer's own layout takes must give the image the parse gives, also with the input as the
// image's text.
#include "cfref.h"
#include "devicetestsupport.h"
#include "fuzztarget.h"
#include "mobiledevicebridge.h"
#include "mobiledevicebridge_p.h"

#include <QByteArray>

namespace {

// An icon reply as the device's writer lays it out, around the image's text.
const QByteArray kIconReplyHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                  "<plist version=\"1.0\">\n<dict>\n\t<key>pngData</key>\n\t<data>";
const QByteArray kIconReplyTail = "</data>\n</dict>\n</plist>\n";

void checkIconReply(const char *text, size_t size)
{
    QByteArray icon;
    if (!bridge::iconDataOfWrittenReply(text, size, &icon))
        return;
    CFRef parsed(readPlistData(text, long(size)));
    if (!bridge::hasType(parsed.get(), &bridge::CFFunctions::dictionaryType))
        fuzz::fail("the icon short cut took a reply the parse refuses");
    CFTypeRef png = bridge::valueFor(parsed.get(), bridge::literal("pngData"));
    if (!bridge::hasType(png, &bridge::CFFunctions::dataType))
        fuzz::fail("the icon short cut took a reply of another shape");
    const CFIndex length = bridge::cf()->CFDataGetLength(static_cast<CFDataRef>(png));
    const QByteArray full(reinterpret_cast<const char *>(bridge::cf()->CFDataGetBytePtr(static_cast<CFDataRef>(png))),
                          qsizetype(length));
    if (full != icon)
        fuzz::fail("the icon short cut and the parse disagree");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::setUpProcess(argc, argv);
    if (!DeviceTest::loadCoreFoundationFrom(DeviceTest::simDeviceFolder()))
        fuzz::fail("the CoreFoundation layer did not load (is QUILLON_PLATFORM_DIR set?)");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    CFRef parsed(readPlistData(text, long(size)));
    bridge::BrowsePage page;
    bridge::browsePageFromPlist(parsed.get(), &page);
    checkIconReply(text, size);
    const QByteArray wrapped = kIconReplyHead + QByteArray(text, qsizetype(size)) + kIconReplyTail;
    checkIconReply(wrapped.constData(), size_t(wrapped.size()));
    return 0;
}
