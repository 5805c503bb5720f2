#pragma once

#include <QString>

// Paths of the build and source trees as CTest hands them to each test.
namespace TestEnv {
QString buildDir();
QString sourceDir();
// Folder holding the built device libraries (corefoundation/, simdevice/, mobiledevice/).
QString platformDir();
}
