#pragma once

#include "downloadlinkinfo.h"

#include <QList>
#include <QObject>

class ShareLinkResolver;
class StoreDownloadSink;

// What the store browser does with the description of a clicked link: the link becomes a
// download (LinkDownload, with the store page's questions), the download starts, and the page
// ends its waiting display (loadingEndRequested) unless the user said No to a question.
//
// Descriptions are handled one at a time: one that arrives while another waits (in a share
// link resolution or a question) is queued and handled after it, so two descriptions of one
// app never both pass the duplicate checks.
class DownloadLinkHandler : public QObject
{
    Q_OBJECT
public:
    explicit DownloadLinkHandler(QObject *parent = nullptr);

    void setSink(StoreDownloadSink *sink) { m_sink = sink; }
    void setResolver(ShareLinkResolver *resolver) { m_resolver = resolver; }

    void handle(const DownloadLinkInfo &info, bool isNeedInstall);

signals:
    void loadingEndRequested();
    // The id of a download added and started.
    void taskStarted(const QString &uuid);

private:
    struct Pending
    {
        DownloadLinkInfo info;
        bool isNeedInstall;
    };
    void process(const Pending &item);

    StoreDownloadSink *m_sink = nullptr;
    ShareLinkResolver *m_resolver = nullptr;
    QList<Pending> m_queue;
    bool m_busy = false;
};
