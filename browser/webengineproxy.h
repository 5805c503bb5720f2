#pragma once

#include <QStringList>

class ProxyRule;
class QWebEnginePage;
class QWebEngineProfile;

// The web engine's proxies: the program's proxy rule, as for every other request. The engine
// reads its command line once, as it starts, and asks nothing else then (no desktop setting);
// loopback addresses go through the proxy as well unless the no-proxy list names them.
class WebEngineProxy
{
public:
    // The engine's switches for the rule.
    static QStringList switches(const ProxyRule &rule);
    // Adds them to the engine's command line (QTWEBENGINE_CHROMIUM_FLAGS): before the engine
    // starts, which is when the first page or profile is made.
    static void follow(const ProxyRule &rule);
    // The profile's requests whose proxy the program cannot use are not made, as the program's
    // own are not.
    static void guard(QWebEngineProfile *profile);
    // The page's proxy logins are answered with the credentials the rule gives that proxy.
    static void answerLogins(QWebEnginePage *page);
};
