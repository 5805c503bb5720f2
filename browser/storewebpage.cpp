#include "storewebpage.h"

#include "webengineproxy.h"

#include <QTimer>

StoreWebPage::StoreWebPage(QWebEngineProfile *profile, Filter filter, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_filter(std::move(filter))
{
    WebEngineProxy::answerLogins(this);
}

bool StoreWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (m_filter && !m_filter(url, m_isPopup ? NavigationTypeLinkClicked : type, isMainFrame && !m_isPopup))
        return false;
    if (!m_isPopup)
        return true;
    // A new window's first address opens in the store browser itself; the window goes.
    emit newWindowRequested(url);
    QTimer::singleShot(0, this, &QObject::deleteLater);
    return false;
}

QWebEnginePage *StoreWebPage::createWindow(WebWindowType)
{
    auto *page = new StoreWebPage(profile(), m_filter, parent());
    page->m_isPopup = true;
    connect(page, &StoreWebPage::newWindowRequested, this, &StoreWebPage::newWindowRequested);
    // A window that never navigates anywhere does not stay.
    QTimer::singleShot(30000, page, &QObject::deleteLater);
    return page;
}
