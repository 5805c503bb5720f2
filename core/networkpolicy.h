#pragma once

#include "proxyrule.h"

#include <QtGlobal>

#include <memory>

class QUrl;

// How the program reaches any server, for every request it makes (the Qt requests through
// PolicyNetworkAccessManager, the package transfers and size requests on libcurl through
// CurlMulti): http and https only; redirects followed at most MaxRedirects times, never from
// https down to http, and for a request that sends a body only on its own server; a size and
// a time bound for every request; the proxy the environment names (ProxyRule), read once as the
// program starts. No request asks the desktop or a proxy auto-configuration for a proxy.
class NetworkPolicy
{
public:
    static constexpr int MaxRedirects = 10;

    // What one request may take. Every request has a time bound: a quiet time, a whole time or both.
    struct Limits
    {
        qint64 maxBytes = 0; // of the reply's body; 0: no bound of its own
        int idleMs = 0; // no byte for this long ends the request; 0: none
        int totalMs = 0; // the whole request, redirects included; 0: none
    };

    // The rule in force: the environment's as it was read last (at the first use, unless
    // readEnvironment() read it before). Any thread.
    static std::shared_ptr<const ProxyRule> proxyRule();
    // Reads the proxy variables again and logs the proxies that cannot be used. The program
    // reads them once, as it starts.
    static void readEnvironment();
    // The rule for the requests that follow (tests).
    static void setProxyRule(const ProxyRule &rule);

    static bool isAllowedScheme(const QUrl &url);
    // A request to `url` may be made: an allowed scheme, and a proxy the program can use when
    // the rule names one.
    static bool mayRequest(const QUrl &url, QString *why = nullptr);
    // A redirect from `from` to `to`, as hop number `hop` (1 for the first), is followed.
    static bool allowsRedirect(const QUrl &from, const QUrl &to, int hop, bool sendsBody, QString *why = nullptr);
};
