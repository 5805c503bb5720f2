/*
 * Defines the two logging categories that the device code writes to.
 */
#include "devicelogging.h"

Q_LOGGING_CATEGORY(lcOperation, "quillon.device.queue")
Q_LOGGING_CATEGORY(lcDeviceManager, "quillon.device.manager")
