#pragma once

#include <QUrl>

// The one place that knows where the store's two servers are. The web server serves pages,
// link replies and download descriptions; the API server the feeds, update checks, client
// version and statistics. Both come from the environment, with built-in defaults.
class ServerConfig
{
public:
    static QUrl storeUrl(); // TESSALY_STORE_URL
    static QUrl apiUrl(); // TESSALY_API_URL

    // A path (with an optional query) on either server.
    static QUrl storeAddress(const QString &pathAndQuery);
    static QUrl apiAddress(const QString &pathAndQuery);

    // True for an address from outside that the program may fetch or hand on: http or https
    // with a host. Anything else (file:, data:, custom schemes, no host) stays unused.
    static bool isWebAddress(const QString &text);
};
