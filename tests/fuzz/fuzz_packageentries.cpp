// The readers behind the zip layer: fuzzed bytes become the entries of a valid package
// (Info.plist, iTunesMetadata.plist, an icon and a nested app's list), split at "\xff\xfe".
#include "devicelibrary.h"
#include "fuzztarget.h"
#include "ipabuilder.h"
#include "ipaparser.h"
#include "serviceslot.h"

#include <QList>
#include <QString>

namespace {
QString g_path;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::setUpProcess(argc, argv);
    g_path = QString::fromLocal8Bit(fuzz::scratchFolder()) + QStringLiteral("/entries.ipa");
    // The reader's property lists go through the device bridge; it lives as long as the process.
    ServiceSlot<DeviceLibrary>::make();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)).split('\xff');
    static const char *const names[] = {"Payload/Demo.app/Info.plist", "iTunesMetadata.plist",
                                        "Payload/Demo.app/Icon@2x.png", "Payload/Demo.app/Watch/W.app/Info.plist",
                                        "Payload/Demo.app/Icon.png"};
    IpaBuilder builder;
    for (qsizetype i = 0; i < parts.size() && i < qsizetype(std::size(names)); ++i)
        builder.add(names[i], parts.at(i), i % 2 ? IpaBuilder::Stored : IpaBuilder::Deflated);
    if (!builder.write(g_path))
        fuzz::fail("cannot write the package");
    IPAParser parser;
    if (!parser.parse(g_path))
        fuzz::fail("a valid archive did not open");
    return 0;
}
