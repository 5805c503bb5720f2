/*
 * Keeps one process-wide host pointer, null until set and not owned here.
 */
#include "downloadtaskhost.h"

namespace {
DownloadTaskHost *g_host = nullptr;
}

void DownloadTaskHost::setCurrent(DownloadTaskHost *host)
{
    g_host = host;
}

DownloadTaskHost *DownloadTaskHost::current()
{
    return g_host;
}
