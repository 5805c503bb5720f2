/*
 * Turns the proxy variables into a rule and answers, for an address, which proxy carries it or
 * that it goes direct. fromEnvironment takes the first non-empty variable for each scheme and
 * hands its text to parse, which marks what it cannot read as Unusable instead of Direct, so a
 * mistyped proxy is not silently skipped. proxyFor then picks by scheme and lets the no-proxy list
 * override the choice.
 */
#include "proxyrule.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

QString processVariable(const char *name)
{
    // Gives the overloaded qEnvironmentVariable the single signature that Environment can hold. An
    // unset variable comes back as a null string, which firstSet passes over like an empty one.
    return qEnvironmentVariable(name);
}

// The first of the variables that is set and not empty, and its name.
QString firstSet(const ProxyRule::Environment &environment, std::initializer_list<const char *> names,
                 QString *variable)
{
    for (const char *name : names) {
        const QString value = environment(name);
        if (!value.isEmpty()) {
            *variable = QString::fromLatin1(name);
            return value;
        }
    }
    return QString();
}

ProxyRule::Proxy proxyFrom(const ProxyRule::Environment &environment, std::initializer_list<const char *> names)
{
    QString variable;
    const QString text = firstSet(environment, names, &variable);
    if (text.isEmpty())
        return ProxyRule::Proxy();
    return ProxyRule::parse(text, variable);
}

// An IP literal of the host's own family, strictly written (a dotted quad for IPv4).
bool parseAddress(const QString &text, QHostAddress *address)
{
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    if (text.contains(QLatin1Char(':')))
        return address->setAddress(text) && address->protocol() == QAbstractSocket::IPv6Protocol;
    return dottedQuad.match(text).hasMatch() && address->setAddress(text)
        && address->protocol() == QAbstractSocket::IPv4Protocol;
}

// One no-proxy entry against an IP host: the address itself, or a range with a prefix length
// (a length of 0, or none, compares the whole address).
bool coversAddress(const QString &entry, const QHostAddress &host)
{
    const int slash = entry.indexOf(QLatin1Char('/'));
    QHostAddress network;
    if (!parseAddress(slash < 0 ? entry : entry.left(slash), &network) || network.protocol() != host.protocol())
        return false;
    const int width = host.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    int bits = width;
    if (slash >= 0) {
        bool ok = false;
        bits = entry.mid(slash + 1).toInt(&ok);
        if (!ok || bits == 0)
            bits = width;
    }
    // A /33 entry covers no IPv4 host, though the same length is valid for IPv6.
    if (bits > width)
        return false;
    return host.isInSubnet(network, bits);
}

// One no-proxy entry against a host name: the name itself or a domain it lies in.
bool coversName(QString entry, const QString &host)
{
    // A closing dot only marks a name as fully qualified; bypasses drops it from the host as well,
    // so both sides compare alike.
    if (entry.endsWith(QLatin1Char('.')))
        entry.chop(1);
    if (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    if (entry.isEmpty())
        return false;
    if (entry.size() == host.size())
        return entry.compare(host, Qt::CaseInsensitive) == 0;
    return entry.size() < host.size() && host.at(host.size() - entry.size() - 1) == QLatin1Char('.')
        && host.endsWith(entry, Qt::CaseInsensitive);
}

} // namespace

QString ProxyRule::Proxy::address() const
{
    if (type == Direct)
        return QString();
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return scheme + QStringLiteral("://") + shownHost + QLatin1Char(':') + QString::number(port);
}

bool ProxyRule::Proxy::operator==(const Proxy &other) const
{
    // The variable is left out, so one proxy named by two variables compares equal and unusable()
    // lists it once, under the first.
    return type == other.type && host == other.host && port == other.port && user == other.user
        && password == other.password && scheme == other.scheme;
}

ProxyRule ProxyRule::fromEnvironment(const Environment &environment)
{
    const Environment read = environment ? environment : Environment(processVariable);
    ProxyRule rule;
    rule.m_http = proxyFrom(read, {"http_proxy", "all_proxy", "ALL_PROXY"});
    rule.m_https = proxyFrom(read, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    QString variable;
    const QString noProxy = firstSet(read, {"no_proxy", "NO_PROXY"}, &variable);
    // Only the whole value "*" switches this on; a "*" among other entries is compared as an
    // ordinary name.
    rule.m_bypassAll = noProxy == QLatin1String("*");
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    rule.m_noProxy = noProxy.split(separators, Qt::SkipEmptyParts);
    return rule;
}

ProxyRule::Proxy ProxyRule::parse(const QString &text, const QString &variable)
{
    Proxy proxy;
    proxy.variable = variable;
    // Every early return below leaves this in place, so a half-read address is reported and
    // refused, not used.
    proxy.type = Proxy::Unusable;
    QString rest = text.trimmed();
    const int schemeEnd = rest.indexOf(QStringLiteral("://"));
    proxy.scheme = schemeEnd < 0 ? QStringLiteral("http") : rest.left(schemeEnd).toLower();
    if (schemeEnd >= 0)
        rest = rest.mid(schemeEnd + 3);
    // The authority ends where a path, query or fragment begins.
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
    const int end = rest.indexOf(authorityEnd);
    if (end >= 0)
        rest.truncate(end);
    // The last @ is the divider, so a password may hold a plain one: u:p@ss@host gives the
    // password p@ss. A slash in it must be written %2F, since the text was already cut at the
    // first one.
    const int at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString userInfo = rest.left(at);
        rest = rest.mid(at + 1);
        const int colon = userInfo.indexOf(QLatin1Char(':'));
        // Split before decoding, so a %3A in the user name is not taken for the divider. Without a
        // colon, left(-1) returns the whole text as the user.
        proxy.user = QUrl::fromPercentEncoding(userInfo.left(colon).toUtf8());
        if (colon >= 0)
            proxy.password = QUrl::fromPercentEncoding(userInfo.mid(colon + 1).toUtf8());
    }
    QString portText;
    // Brackets keep the colons of an IPv6 address apart from the port's: [::1]:3128 gives host ::1
    // and port 3128. Without brackets, fe80::1 would split into host fe80 and port text ":1", and
    // end as Unusable.
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return proxy;
        proxy.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return proxy;
        portText = after.mid(1);
    } else {
        const int colon = rest.indexOf(QLatin1Char(':'));
        proxy.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0)
            portText = rest.mid(colon + 1);
    }
    proxy.port = 1080;
    // A bare colon after the host, as in "host:", keeps the default port.
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return proxy;
        proxy.port = quint16(port);
    }
    if (proxy.host.isEmpty())
        return proxy;
    // Any other scheme, https included, leaves the type Unusable.
    if (proxy.scheme == QLatin1String("http"))
        proxy.type = Proxy::Http;
    else if (proxy.scheme == QLatin1String("socks5"))
        proxy.type = Proxy::Socks5;
    else if (proxy.scheme == QLatin1String("socks5h"))
        proxy.type = Proxy::Socks5Hostname;
    return proxy;
}

ProxyRule::Proxy ProxyRule::proxyForScheme(const QString &scheme) const
{
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
        return m_http;
    if (scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return m_https;
    return Proxy();
}

ProxyRule::Proxy ProxyRule::proxyFor(const QUrl &url) const
{
    const Proxy proxy = proxyForScheme(url.scheme());
    // A bypassed host is Direct even when its proxy is Unusable, so requests to it can still be
    // made. FullyEncoded gives an international name in its ASCII form, which is how a no-proxy
    // entry has to spell it.
    if (proxy.isDirect() || bypasses(url.host(QUrl::FullyEncoded)))
        return Proxy();
    return proxy;
}

bool ProxyRule::bypasses(const QString &host) const
{
    if (host.isEmpty())
        return false;
    if (m_bypassAll)
        return true;
    QString name = host;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    QHostAddress address;
    const bool isAddress = parseAddress(name, &address);
    if (!isAddress && name.endsWith(QLatin1Char('.')))
        name.chop(1);
    for (const QString &entry : m_noProxy) {
        if (isAddress ? coversAddress(entry, address) : coversName(entry, name))
            return true;
    }
    return false;
}

QList<ProxyRule::Proxy> ProxyRule::unusable() const
{
    QList<Proxy> found;
    for (const Proxy &proxy : {m_http, m_https}) {
        if (!proxy.isUsable() && !found.contains(proxy))
            found.append(proxy);
    }
    return found;
}
