#pragma once

// libproxy's entry points as Qt's system proxy lookup calls them, defined in
// systemproxylookups.cpp: a test program that links it and exports its symbols
// (ENABLE_EXPORTS) takes them before the library's. Every lookup is counted and answered
// "direct", so a request that asked would go straight to a host no resolver knows, and fail.
namespace SystemProxyLookups {
int count();
void reset();
} // namespace SystemProxyLookups
