#include "testenv.h"

#include <QByteArray>

namespace TestEnv {
QString buildDir() { return QString::fromLocal8Bit(qgetenv("QUILLON_BUILD_DIR")); }
QString sourceDir() { return QString::fromLocal8Bit(qgetenv("QUILLON_SOURCE_DIR")); }
QString platformDir() { return QString::fromLocal8Bit(qgetenv("QUILLON_PLATFORM_DIR")); }
}
