/*
 * Registers the image collection from a function outside any namespace, as Q_INIT_RESOURCE
 * requires.
 */
#include "trayiconresource.h"

#include <QtGlobal>

int registerTrayIconResource()
{
    Q_INIT_RESOURCE(quillon_tray);
    return 1;
}
