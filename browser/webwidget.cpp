/*
 * Shows the store's pages in a web engine view made on demand and decides in handleBeforeNavigate
 * what becomes of a navigation. A download link turns into a link request there, and the answer
 * goes on to the download link handler; other page openings in the main frame update the category
 * and the history. Backward and Forward take an address from the history and load it like any
 * other, with a mark in its query. Until createView has run, m_view and m_page are null and
 * Navigate only stores the address.
 */
#include "webwidget.h"

#include "addressparser.h"
#include "downloadlinkhandler.h"
#include "downloadurlprocesser.h"
#include "linkrequest.h"
#include "serverconfig.h"
#include "storewebpage.h"
#include "webcache.h"
#include "webengineproxy.h"

#include <QAction>
#include <QChildEvent>
#include <QResizeEvent>
#include <QUrlQuery>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <utility>

namespace {
const QString Marker = QStringLiteral(":mavik*");

bool isDownloadLink(const QString &address)
{
    return address.contains(Marker);
}
}

WebWidget::WebWidget(QWidget *parent)
    : QWidget(parent)
{
    m_linkHandler = new DownloadLinkHandler(this);
    connect(m_linkHandler, &DownloadLinkHandler::loadingEndRequested, this, &WebWidget::callLoadingEnd);
    connect(m_linkHandler, &DownloadLinkHandler::taskStarted, this, &WebWidget::taskStarted);

    m_cache = new WebCache(this);
    connect(m_cache, &WebCache::enableBackChanged, this, &WebWidget::handleEnableBackChanged);
    connect(m_cache, &WebCache::enableForwardChanged, this, &WebWidget::handleEnableForwardChanged);

    // The first page, unless Navigate replaces it before the view is made.
    m_pendingUrl = ServerConfig::storeAddress(QStringLiteral("/index.aspx?category=all")).toString();

    m_addressParser = new AddressParser(this);
    m_linkHandler->setResolver(m_addressParser);
}

void WebWidget::createView()
{
    if (m_view)
        return;
    m_view = new QWebEngineView(this);
    // The guard goes on the profile before the page exists, so that the page's first request
    // already passes it.
    WebEngineProxy::guard(QWebEngineProfile::defaultProfile());
    m_page = new StoreWebPage(
        QWebEngineProfile::defaultProfile(),
        [this](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
            return handleBeforeNavigate(url, type, isMainFrame);
        },
        m_view);
    m_view->setPage(m_page);
    connect(m_page, &QWebEnginePage::loadFinished, this, &WebWidget::handleDocumentComplete);
    connect(m_page, &QWebEnginePage::loadProgress, this, [this](int p) { handleProgressChange(p, 100); });
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            handleLoadStarted(info.url());
    });
    // The filter saw the new window's address as not being in the main frame, so no history entry
    // was made. Loading it here runs the filter again for the main frame, which records it once.
    connect(m_page, &StoreWebPage::newWindowRequested, this, [this](const QUrl &url) { Navigate(url.toString()); });
    // The store browser downloads through its own links only.
    connect(m_page->profile(), &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });
    // Its menu holds only what works here: saving goes through the store's own links, and there
    // is no window to show a page's source in.
    for (const QWebEnginePage::WebAction action :
         {QWebEnginePage::SavePage, QWebEnginePage::ViewSource, QWebEnginePage::DownloadLinkToDisk,
          QWebEnginePage::DownloadImageToDisk, QWebEnginePage::DownloadMediaToDisk, QWebEnginePage::InspectElement})
        m_page->action(action)->setVisible(false);
    // The engine draws the page in a child widget of the view, made when the page first shows.
    watchForActivation(m_view);
    // resizeEvent had no view to size until now, so the view takes the current size here.
    m_view->resize(size());
    m_view->show();
    const QString url = std::exchange(m_pendingUrl, QString());
    if (!url.isEmpty())
        m_view->load(QUrl(url, QUrl::TolerantMode));
}

QWebEngineView *WebWidget::view() const
{
    // Even this const call can start the web engine and load the pending address.
    const_cast<WebWidget *>(this)->createView();
    return m_view;
}

WebWidget::~WebWidget()
{
    // The page goes before the view that shows it.
    delete m_page;
}

void WebWidget::setDownloadSink(StoreDownloadSink *sink)
{
    m_linkHandler->setSink(sink);
}

void WebWidget::Navigate(const QString &urlStr)
{
    // Before the view exists the last address asked for is the one it opens.
    if (!m_view) {
        m_pendingUrl = urlStr;
        return;
    }
    m_view->load(QUrl(urlStr, QUrl::TolerantMode));
}

void WebWidget::Refresh()
{
    // A refresh before the first showing makes the view, and so opens the pending address too;
    // Stop starts nothing.
    createView();
    m_page->triggerAction(QWebEnginePage::Reload);
}

void WebWidget::Stop()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
}

void WebWidget::Backward()
{
    // The history index has moved by the time the load starts, so the address must carry the mark:
    // without it addUrl would cut off the forward entries and append this page a second time.
    const QString url = m_cache->back();
    if (!url.isEmpty())
        Navigate(WebCache::withOper(url, QStringLiteral("back")));
}

void WebWidget::Forward()
{
    const QString url = m_cache->forward();
    if (!url.isEmpty())
        Navigate(WebCache::withOper(url, QStringLiteral("forward")));
}

void WebWidget::adjustTopMargin(int delta)
{
    // Adds to what earlier calls left: 127 with a delta of 40 gives 167, and -40 brings back 127.
    m_topMargin += delta;
    layOut();
}

void WebWidget::setParentSize(int width, int height)
{
    m_parentWidth = width;
    m_parentHeight = height;
    layOut();
}

void WebWidget::layOut()
{
    // With the initial margins a parent of 1000 by 700 gives x 175, y 127, width 825 and height
    // 542.
    setGeometry(m_leftMargin, m_topMargin, m_parentWidth - m_rightMargin - m_leftMargin,
                m_parentHeight - m_bottomMargin - m_topMargin);
}

void WebWidget::resizeEvent(QResizeEvent *event)
{
    if (m_view)
        m_view->resize(event->size());
    QWidget::resizeEvent(event);
}

void WebWidget::watchForActivation(QObject *object)
{
    // Covers the widgets that exist now; eventFilter adds those that come later. Qt holds a filter
    // once per object, so a widget met twice still reports each event once.
    object->installEventFilter(this);
    const QList<QWidget *> children = object->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        watchForActivation(child);
}

bool WebWidget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        // The child may still be under construction here, so only its QObject part and
        // isWidgetType() can be relied on. Widgets it gains later are caught by the filter
        // installed on it now.
        if (QObject *child = static_cast<QChildEvent *>(event)->child(); child && child->isWidgetType())
            watchForActivation(child);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
        // One click can emit this twice, for the press and for the focus it brings.
        emit pageActivated();
        break;
    default:
        break;
    }
    // The event is only noted, not consumed: the page still gets it.
    return QWidget::eventFilter(watched, event);
}

void WebWidget::changeVisible(bool visible)
{
    setVisible(visible);
}

void WebWidget::parseDownloadUrl(const QString &url)
{
    if (!url.isEmpty())
        requestLink(url);
}

void WebWidget::requestLink(const QString &address)
{
    LinkRequest *request = DownloadUrlProcesser::instance()->getDownloadUrl(address);
    // The connection is made after getDownloadUrl returns, so an answer emitted before that would
    // be lost.
    connect(request, &LinkRequest::downloadUrlParsed, this, &WebWidget::handleDownloadUrlParsed);
}

QString WebWidget::toPercentEncode(const QString &val) const
{
    // Works on the UTF-8 bytes: 中 becomes %E4%B8%AD.
    return QString::fromLatin1(val.toUtf8().toPercentEncoding());
}

bool WebWidget::handleBeforeNavigate(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    QString address = url.toString();
    // Checked before the frame test below, so that a download link in a sub-frame or a new window
    // is caught as well. Returning false refuses the navigation, and the current page stays.
    if (isDownloadLink(address)) {
        address.remove(Marker);
        requestLink(address);
        return false;
    }
    // Server redirects, reloads and the engine's own history moves are not new pages.
    const bool recorded = type == QWebEnginePage::NavigationTypeLinkClicked
        || type == QWebEnginePage::NavigationTypeTyped || type == QWebEnginePage::NavigationTypeFormSubmitted
        || type == QWebEnginePage::NavigationTypeOther;
    // These still load, but leave the category and the history as they are.
    if (!isMainFrame || !recorded)
        return true;

    const QUrlQuery query(url);
    const QString category = query.queryItemValue(QStringLiteral("category"), QUrl::FullyDecoded);
    // An address without a category item gives an empty category, which is a change from the
    // initial "all". Back and forward moves are followed here too.
    if (category != m_curCategory) {
        m_curCategory = category;
        emit curCategoryChanged();
    }
    // Must come before addUrl, which reads it to decide whether to record. An address without the
    // item sets it to empty and so clears the mark of an earlier move.
    m_cache->setOper(query.queryItemValue(QStringLiteral("oper"), QUrl::FullyDecoded));
    m_cache->addUrl(address);
    return true;
}

void WebWidget::handleDocumentComplete(bool ok)
{
    // A refused navigation (a download link) also ends in a failed load: the page stays.
    if (ok)
        m_scriptReady = true;
    // -1 stands for the end of the load, failed or not, so the bar fills up in both cases.
    handleProgressChange(-1, 0);
}

void WebWidget::handleLoadStarted(const QUrl &url)
{
    // The engine reports 0 % at a load's start, which the progress rule ignores: without this
    // the bar would wait for the first reply. A download link's load is refused before it
    // starts and ends at once, so it shows no bar.
    if (isDownloadLink(url.toString()))
        return;
    m_progress = 0;
    emit progressChanged();
}

void WebWidget::handleProgressChange(int progress, int maximum)
{
    // -1 gives 100; otherwise the percentage is cut to a whole number, 1 of 3 giving 33. A zero
    // progress or maximum changes nothing and emits nothing.
    if (progress == -1)
        m_progress = 100;
    else if (progress > 0 && maximum > 0)
        m_progress = progress * 100 / maximum;
    else
        return;
    emit progressChanged();
}

void WebWidget::handleEnableBackChanged(bool enable)
{
    if (enable == m_enableBackward)
        return;
    m_enableBackward = enable;
    emit enableBackwardChanged();
}

void WebWidget::handleEnableForwardChanged(bool enable)
{
    if (enable == m_enableForward)
        return;
    m_enableForward = enable;
    emit enableForwardChanged();
}

void WebWidget::handleDownloadUrlParsed(const QString &downUrl, const QString &iconUrl, const QString &name,
                                        const QString &category, const QString &version, const QString &auther,
                                        const QString &indent, float size, bool isNeedInstall)
{
    // The values are matched by position, and seven of the eight are strings: swapping two would
    // still compile and mix up the package's details.
    m_linkHandler->handle({downUrl, iconUrl, name, category, version, auther, indent, size}, isNeedInstall);
}

void WebWidget::callLoadingEnd()
{
    // m_scriptReady stays set after the first successful load, whatever page follows, so the
    // script itself tests whether the page has a loadingEnd function.
    if (m_scriptReady && m_page)
        m_page->runJavaScript(
            QStringLiteral("if (typeof loadingEnd === 'function') ")
            + AddressParser::invokeScriptMethod(QStringLiteral("window"), QStringLiteral("loadingEnd"))
            + QLatin1Char(';'));
}
