#pragma once

#include <cstdint>
#include <string>

namespace simdev {

// A square PNG of one colour (RGBA 8-bit), for the icons of scenario apps.
std::string solidPng(int size, uint32_t rgba);

} // namespace simdev
