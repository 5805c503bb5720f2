// The iOS PNG converter on bytes in memory; a converted icon must be a PNG that converts
// again to itself (a standard PNG passes unchanged).
#include "cgbipngconverter.h"
#include "fuzztarget.h"

#include <QByteArray>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::setUpProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CgbiPngConverter converter;
    QByteArray out;
    const QByteArray in = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (converter.convertData(in, &out) != CgbiPngConverter::NoError)
        return 0;
    CgbiPngConverter again;
    QByteArray twice;
    if (again.convertData(out, &twice) != CgbiPngConverter::NoError || twice != out)
        fuzz::fail("a converted icon does not pass the converter unchanged");
    return 0;
}
