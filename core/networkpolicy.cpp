/*
 * Decides whether a request or a redirect may go out, and holds the one proxy rule those decisions
 * share. The rule is read from the environment at first use and replaced whole under a mutex, so a
 * caller keeps the unchanging copy it was given. A redirect passes its own checks first, then the
 * same test as a fresh request.
 */
#include "networkpolicy.h"

#include "corelogging.h"

#include <QUrl>

#include <mutex>

namespace {

std::mutex g_lock; // guards g_rule
std::shared_ptr<const ProxyRule> g_rule;

bool isHttpScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString shown(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

} // namespace

std::shared_ptr<const ProxyRule> NetworkPolicy::proxyRule()
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_rule)
            return g_rule;
    }
    // The lock is released before this call because setProxyRule takes the same mutex, which is
    // not recursive. Two threads that both find no rule may each read the environment; the later
    // result stays.
    readEnvironment();
    std::lock_guard<std::mutex> lock(g_lock);
    return g_rule;
}

void NetworkPolicy::readEnvironment()
{
    const ProxyRule rule = ProxyRule::fromEnvironment();
    for (const ProxyRule::Proxy &proxy : rule.unusable())
        qCWarning(lcNetwork).noquote() << "the proxy" << proxy.address() << "named by" << proxy.variable
                                       << "is not one the program can use (http://, socks5:// or socks5h://):"
                                       << "the requests it would carry are not made";
    setProxyRule(rule);
}

void NetworkPolicy::setProxyRule(const ProxyRule &rule)
{
    // Copied before locking, so the mutex covers little more than the pointer's exchange.
    auto shared = std::make_shared<const ProxyRule>(rule);
    std::lock_guard<std::mutex> lock(g_lock);
    g_rule = std::move(shared);
}

bool NetworkPolicy::isAllowedScheme(const QUrl &url)
{
    return isHttpScheme(url.scheme()) && !url.host().isEmpty();
}

bool NetworkPolicy::mayRequest(const QUrl &url, QString *why)
{
    if (!isAllowedScheme(url)) {
        if (why)
            *why = QStringLiteral("%1 is not an http or https address").arg(shown(url));
        return false;
    }
    const ProxyRule::Proxy proxy = proxyRule()->proxyFor(url);
    if (!proxy.isUsable()) {
        if (why)
            *why = QStringLiteral("the proxy %1 (%2) cannot be used").arg(proxy.address(), proxy.variable);
        return false;
    }
    return true;
}

bool NetworkPolicy::allowsRedirect(const QUrl &from, const QUrl &to, int hop, bool sendsBody, QString *why)
{
    // Stays empty while nothing objects, as mayRequest writes to it only on refusal. Hop 10 still
    // passes the first test, hop 11 does not. A port left out counts as the scheme's default, so
    // https with and without :443 is one server.
    QString reason;
    if (hop > MaxRedirects)
        reason = QStringLiteral("more than %1 redirects").arg(MaxRedirects);
    else if (!isAllowedScheme(to))
        reason = QStringLiteral("a redirect to %1, not an http or https address").arg(shown(to));
    else if (from.scheme() == QLatin1String("https") && to.scheme() == QLatin1String("http"))
        reason = QStringLiteral("a redirect from https down to http (%1)").arg(shown(to));
    // A 307 or 308 would send the body on: only to the server it was meant for.
    else if (sendsBody
             && (from.scheme() != to.scheme() || from.host().compare(to.host(), Qt::CaseInsensitive) != 0
                 || from.port(from.scheme() == QLatin1String("https") ? 443 : 80)
                     != to.port(to.scheme() == QLatin1String("https") ? 443 : 80)))
        reason = QStringLiteral("a redirect of a request with a body to another server (%1)").arg(shown(to));
    else
        mayRequest(to, &reason);
    // On success this clears the caller's text, where mayRequest leaves it alone.
    if (why)
        *why = reason;
    return reason.isEmpty();
}
