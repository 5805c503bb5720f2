/*
 * Keeps the visited addresses in one list with an index into it; setCurrentIndex is where the
 * index moves and both flags are worked out again. back() and forward() move the index at once,
 * before the page loads. The load that follows must arrive with its mark set, so that addUrl
 * leaves the list alone.
 */
#include "webcache.h"

#include <QUrl>
#include <QUrlQuery>

WebCache::WebCache(QObject *parent)
    : QObject(parent)
{
}

void WebCache::setCurrentIndex(int index)
{
    m_index = index;
    const bool back = index > 0;
    const bool forward = index >= 0 && index + 1 < m_urls.size();
    if (back != m_canGoBack) {
        m_canGoBack = back;
        emit enableBackChanged(back);
    }
    if (forward != m_canGoForward) {
        m_canGoForward = forward;
        emit enableForwardChanged(forward);
    }
}

QString WebCache::back()
{
    if (!m_canGoBack)
        return QString();
    setCurrentIndex(m_index - 1);
    return m_urls.at(m_index);
}

QString WebCache::forward()
{
    if (!m_canGoForward)
        return QString();
    setCurrentIndex(m_index + 1);
    return m_urls.at(m_index);
}

void WebCache::addUrl(const QString &url)
{
    if (m_oper == QLatin1String("back") || m_oper == QLatin1String("forward"))
        return;
    // A new page drops what lay ahead: with A, B, C and index 0, adding D leaves A, D and index 1.
    m_urls.erase(m_urls.begin() + (m_index + 1), m_urls.end());
    m_urls.append(url);
    setCurrentIndex(m_index + 1);
}

QString WebCache::withOper(const QString &url, const QString &oper)
{
    QUrl u(url, QUrl::TolerantMode);
    QUrlQuery query(u);
    query.addQueryItem(QStringLiteral("oper"), oper);
    u.setQuery(query);
    return u.toString();
}
