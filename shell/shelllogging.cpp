/*
 * Defines the shell's log category, with debug and info messages off by default.
 */
#include "shelllogging.h"

Q_LOGGING_CATEGORY(lcShell, "quillon.shell", QtWarningMsg)
