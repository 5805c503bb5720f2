/*
 * Feeds link descriptions through a queue into LinkDownload::start, which decides whether each
 * becomes a download. handle appends and drains, process takes one entry and turns its outcome
 * into a start and signals. Without a sink, a description is dropped with a warning and the page
 * is released.
 */
#include "downloadlinkhandler.h"

#include "linkdownload.h"
#include "storedownloadsink.h"
#include "storelogging.h"

DownloadLinkHandler::DownloadLinkHandler(QObject *parent)
    : QObject(parent)
{
}

void DownloadLinkHandler::handle(const DownloadLinkInfo &info, bool isNeedInstall)
{
    // Queued before the busy test, so a call arriving inside process only leaves its entry behind:
    // B arriving during A's question returns at once, and the outer loop takes B after A.
    m_queue.append({info, isNeedInstall});
    if (m_busy)
        return;
    m_busy = true;
    while (!m_queue.isEmpty())
        process(m_queue.takeFirst());
    m_busy = false;
}

void DownloadLinkHandler::process(const Pending &item)
{
    if (!m_sink) {
        qCWarning(lcLinks) << "no download list to add" << item.info.name << "to";
        emit loadingEndRequested();
        return;
    }
    LinkDownload::Road road;
    road.title = QStringLiteral("下载");
    road.taskQuestion = QStringLiteral("下载列表中已存在该应用。需要重新下载该应用么？");
    road.packageQuestion = QStringLiteral("已下载列表中已存在该应用。需要重新下载该应用么？");
    road.isNeedInstall = item.isNeedInstall;
    const LinkDownload::Result result = LinkDownload::start(*m_sink, m_resolver, item.info, road);
    switch (result.outcome) {
    case LinkDownload::Outcome::Added:
        m_sink->startTask(result.uuid);
        emit taskStarted(result.uuid);
        emit loadingEndRequested();
        break;
    case LinkDownload::Outcome::NoPackage:
    case LinkDownload::Outcome::Refused:
        // Nothing added, but the page still ends its waiting display.
        emit loadingEndRequested();
        break;
    default:
        // A No to a question ends the request as it stands.
        break;
    }
}
