/*
 * Defines the logging categories, with the names that filter rules select.
 */
#include "storelogging.h"

Q_LOGGING_CATEGORY(lcStore, "quillon.store")
Q_LOGGING_CATEGORY(lcLinks, "quillon.store.links")
