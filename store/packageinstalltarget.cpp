/*
 * Keeps one process-wide target pointer, null until set and never deleted here.
 */
#include "packageinstalltarget.h"

namespace {
PackageInstallTarget *g_target = nullptr;
}

void PackageInstallTarget::setCurrent(PackageInstallTarget *target)
{
    g_target = target;
}

PackageInstallTarget *PackageInstallTarget::current()
{
    return g_target;
}
