#pragma once

#include <QWebEnginePage>

#include <functional>

// A page of the store browser. Every navigation, in any frame, passes the browser's filter
// before it happens; a link that asks for a new window gets a page of its own whose
// navigations pass the same filter (newWindowRequested), never the current page.
class StoreWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using Filter = std::function<bool(const QUrl &url, NavigationType type, bool isMainFrame)>;

    StoreWebPage(QWebEngineProfile *profile, Filter filter, QObject *parent = nullptr);

signals:
    // A page made for a new window asked to open url (after the filter let it through).
    void newWindowRequested(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    Filter m_filter;
    bool m_isPopup = false;
};
