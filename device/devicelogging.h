/*
 * Declares the device code's logging categories for the sources that log.
 */
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcOperation)
Q_DECLARE_LOGGING_CATEGORY(lcDeviceManager)
