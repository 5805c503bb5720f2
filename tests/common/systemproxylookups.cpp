#include "systemproxylookups.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<int> g_lookups{0};
int g_factory;
} // namespace

int SystemProxyLookups::count()
{
    return g_lookups.load();
}

void SystemProxyLookups::reset()
{
    g_lookups = 0;
}

extern "C" {
void *px_proxy_factory_new()
{
    ++g_lookups;
    return &g_factory;
}
void px_proxy_factory_free(void *) { }
char **px_proxy_factory_get_proxies(void *, const char *)
{
    ++g_lookups;
    auto **proxies = static_cast<char **>(std::calloc(2, sizeof(char *)));
    proxies[0] = strdup("direct://");
    return proxies;
}
}
