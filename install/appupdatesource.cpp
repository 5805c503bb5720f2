/*
 * Keeps one process-wide pointer to the update source, null until set.
 */
#include "appupdatesource.h"

namespace {
AppUpdateSource *g_source = nullptr;
}

void AppUpdateSource::setCurrent(AppUpdateSource *source)
{
    g_source = source;
}

AppUpdateSource *AppUpdateSource::current()
{
    return g_source;
}
