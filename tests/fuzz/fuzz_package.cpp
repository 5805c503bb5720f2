// The package reader on bytes given as an .ipa file.
#include "devicelibrary.h"
#include "fuzztarget.h"
#include "ipaparser.h"
#include "serviceslot.h"

#include <QFile>
#include <QString>

namespace {
QString g_path;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::setUpProcess(argc, argv);
    g_path = QString::fromLocal8Bit(fuzz::scratchFolder()) + QStringLiteral("/input.ipa");
    // The reader's property lists go through the device bridge; it lives as long as the process.
    ServiceSlot<DeviceLibrary>::make();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QFile file(g_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fuzz::fail("cannot write the package");
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();
    IPAParser parser;
    parser.parse(g_path);
    isZipFile(g_path);
    return 0;
}
