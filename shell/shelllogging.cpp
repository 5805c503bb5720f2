#include "shelllogging.h"

Q_LOGGING_CATEGORY(lcShell, "quillon.shell", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStartup, "quillon.startup", QtWarningMsg)
