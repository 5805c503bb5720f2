#pragma once

// One line per start step in the quillon.startup category, with milliseconds since the
// process started (QT_LOGGING_RULES="quillon.startup.info=true").
#include <QtGlobal>

class StartupTrace
{
public:
    static void mark(const char *step);
    static qint64 elapsed();
};
