// The store's link reply.
#include "downloadlinkinfo.h"
#include "fuzztarget.h"

// Feeds each input to the link reply parser without copying it and ignores the result, so only a
// crash or sanitizer report counts.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::setUpProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DownloadLinkInfo::fromReply(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
