#include "downloadlinkhandler.h"

#include "downloadtask.h"
#include "messagepresenter.h"
#include "storedownloadsink.h"
#include "storelogging.h"

#include <QUrl>

DownloadLinkHandler::DownloadLinkHandler(QObject *parent)
    : QObject(parent)
{
}

QUrl DownloadLinkHandler::packageUrl(const QString &downUrl)
{
    return QUrl(downUrl, QUrl::TolerantMode);
}

void DownloadLinkHandler::handle(const DownloadLinkInfo &info, bool isNeedInstall)
{
    m_queue.append({info, isNeedInstall});
    if (m_busy)
        return;
    m_busy = true;
    while (!m_queue.isEmpty())
        process(m_queue.takeFirst());
    m_busy = false;
}

void DownloadLinkHandler::process(Pending item)
{
    const DownloadLinkInfo &info = item.info;
    QString downUrl = info.downUrl;
    if (downUrl.contains(QLatin1String("dbank")))
        downUrl = m_resolver ? m_resolver(downUrl) : QStringLiteral("error: can't parse address");

    // An empty address is what a failed link request gives: nothing to download.
    if (downUrl.contains(QLatin1String("error:")) || downUrl.trimmed().isEmpty()) {
        emit loadingEndRequested();
        return;
    }
    if (!m_sink) {
        qCWarning(lcLinks) << "no download list to add" << info.name << "to";
        emit loadingEndRequested();
        return;
    }

    const QUrl url = packageUrl(downUrl);
    const QString title = QStringLiteral("下载");
    if (m_sink->hasTask(info.indent, info.version)) {
        if (!showMessageBox(title, QStringLiteral("下载列表中已存在该应用。需要重新下载该应用么？"), 1))
            return;
        m_sink->removeTask(info.indent, info.version);
    } else if (m_sink->containsDownloaded(info.indent, info.version)) {
        if (!showMessageBox(title, QStringLiteral("已下载列表中已存在该应用。需要重新下载该应用么？"), 1))
            return;
        // Refused (the old package waits in the install queue; the user was told): nothing is
        // added, but the page still ends its waiting display.
        if (!m_sink->removeDownloaded(info.indent, info.version, DownloadTask::fileNameForUrl(url))) {
            emit loadingEndRequested();
            return;
        }
    }

    const QString uuid = m_sink->addTask(url.toString(), info.name, info.iconUrl, info.category, info.version,
                                         info.auther, info.indent, item.isNeedInstall);
    m_sink->startTask(uuid);
    emit taskStarted(uuid);
    emit loadingEndRequested();
}
