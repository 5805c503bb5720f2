#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// Which proxy a request goes through, read from the environment the way curl and the other
// command-line tools read it: `http_proxy` for http (never the upper-case HTTP_PROXY, which a
// web server's CGI environment can set), `https_proxy` or `HTTPS_PROXY` for https, `all_proxy`
// or `ALL_PROXY` for a scheme without its own; `no_proxy` or `NO_PROXY` names the hosts reached
// directly. An empty variable counts as unset. Nothing else is asked: no desktop setting, no
// proxy auto-configuration.
class ProxyRule
{
public:
    struct Proxy
    {
        enum Type {
            Direct,
            Http,
            Socks5, // names resolved here
            Socks5Hostname, // names resolved by the proxy
            Unusable // named, but not of a kind the program can use
        };
        Type type = Direct;
        QString host; // an IPv6 address without brackets
        quint16 port = 0;
        QString user; // decoded
        QString password;
        QString scheme; // as written: http, socks5, ...
        QString variable; // the environment variable it came from

        bool isDirect() const { return type == Direct; }
        bool isUsable() const { return type != Unusable; }
        // scheme://host:port (IPv6 in brackets), without the credentials; empty when direct.
        QString address() const;
        bool operator==(const Proxy &other) const;
    };

    using Environment = std::function<QString(const char *name)>;

    ProxyRule() = default;
    // Reads the variables through `environment` (the process's own unless given).
    static ProxyRule fromEnvironment(const Environment &environment = Environment());

    // The proxy for an address: direct for a host that the no-proxy list names, for a scheme
    // other than http and https, and when no variable names one.
    Proxy proxyFor(const QUrl &url) const;
    // The proxy each scheme's requests take, before the no-proxy list is looked at.
    Proxy proxyForScheme(const QString &scheme) const;
    // The no-proxy list names this host: as itself or a domain it lies in ("example.com" and
    // ".example.com" both cover www.example.com), an IP address, an IPv4 or IPv6 range
    // ("10.0.0.0/8"), or "*" alone for every host.
    bool bypasses(const QString &host) const;

    bool isEmpty() const { return m_http.isDirect() && m_https.isDirect(); }
    // The no-proxy entries, as the variable lists them; `bypassesAll` for "*".
    QStringList noProxy() const { return m_noProxy; }
    bool bypassesAll() const { return m_bypassAll; }
    // The proxies named that cannot be used, once each, for the log.
    QList<Proxy> unusable() const;

    // One proxy address as a variable gives it: [scheme://][user[:password]@]host[:port][/].
    // http:// when no scheme is given, port 1080 when none is.
    static Proxy parse(const QString &text, const QString &variable);

private:
    Proxy m_http;
    Proxy m_https;
    QStringList m_noProxy;
    bool m_bypassAll = false;
};
