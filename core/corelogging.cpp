/*
 * Defines the logging categories; by default they let through warnings and above.
 */
#include "corelogging.h"

Q_LOGGING_CATEGORY(lcCore, "quillon.core", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStartup, "quillon.startup", QtWarningMsg)
Q_LOGGING_CATEGORY(lcNetwork, "quillon.core.network", QtWarningMsg)
