// The short cuts for the device's replies, against the full readers: a browse page or an icon
// reply the direct readers take must read the same through the property-list parse, and the
// vector and the character-by-character base64 paths must agree on every text.
#include "cfref.h"
#include "devicetestsupport.h"
#include "fuzztarget.h"
#include "mobiledevicebridge.h"
#include "mobiledevicebridge_p.h"

#include <QByteArray>

namespace {

bool samePage(const bridge::BrowsePage &a, const bridge::BrowsePage &b)
{
    if (a.status != b.status || a.total != b.total || a.hasList != b.hasList || a.items.size() != b.items.size())
        return false;
    for (size_t i = 0; i < a.items.size(); ++i) {
        const bridge::BrowseEntry &x = a.items[i];
        const bridge::BrowseEntry &y = b.items[i];
        if (x.dictionary != y.dictionary || x.strings != y.strings || x.numbers != y.numbers)
            return false;
    }
    return true;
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
    bridge::BrowsePage direct;
    if (bridge::browsePageFromText(text, size, &direct)) {
        CFRef parsed(readPlistData(text, long(size)));
        bridge::BrowsePage full;
        if (!bridge::browsePageFromPlist(parsed.get(), &full) || !samePage(direct, full))
            fuzz::fail("the direct browse reader and the full parse disagree");
    }
    QByteArray icon;
    if (bridge::iconDataOfPlainReply(text, size, &icon)) {
        CFRef parsed(readPlistData(text, long(size)));
        if (!bridge::hasType(parsed.get(), &bridge::CFFunctions::dictionaryType))
            fuzz::fail("the direct icon reader took a reply the full parse refuses");
        CFTypeRef png = bridge::valueFor(parsed.get(), bridge::literal("pngData"));
        if (!bridge::hasType(png, &bridge::CFFunctions::dataType))
            fuzz::fail("the direct icon reader took a reply of another shape");
        const CFIndex length = bridge::cf()->CFDataGetLength(static_cast<CFDataRef>(png));
        const QByteArray full(reinterpret_cast<const char *>(bridge::cf()->CFDataGetBytePtr(static_cast<CFDataRef>(png))),
                              int(length));
        if (full != icon)
            fuzz::fail("the direct icon reader and the full parse disagree");
    }
    QByteArray vector;
    QByteArray plain;
    const bool vectorOk = bridge::decodeBase64(text, text + size, &vector, true);
    const bool plainOk = bridge::decodeBase64(text, text + size, &plain, false);
    if (vectorOk != plainOk || (vectorOk && vector != plain))
        fuzz::fail("the two base64 paths disagree");
    return 0;
}
