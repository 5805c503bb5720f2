#pragma once

#include "downloadlinkinfo.h"

#include <QList>
#include <QObject>

#include <functional>

class StoreDownloadSink;

// What the store browser does with the description of a clicked link: resolve a cloud-storage
// share link, ask before replacing a download or a downloaded package of the same app, add
// and start the download, and let the page end its waiting display (loadingEndRequested).
//
// Descriptions are handled one at a time: one that arrives while another waits (in a share
// link resolution or a question) is queued and handled after it, so two descriptions of one
// app never both pass the duplicate checks.
class DownloadLinkHandler : public QObject
{
    Q_OBJECT
public:
    using Resolver = std::function<QString(const QString &shareLink)>;

    explicit DownloadLinkHandler(QObject *parent = nullptr);

    void setSink(StoreDownloadSink *sink) { m_sink = sink; }
    // Turns a share link into a package address, or a text containing "error:".
    void setResolver(Resolver resolver) { m_resolver = std::move(resolver); }

    void handle(const DownloadLinkInfo &info, bool isNeedInstall);

    // The package address a description's downUrl stands for: escapes of characters that are
    // not delimiters read as the characters, reserved escapes kept.
    static QUrl packageUrl(const QString &downUrl);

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
    void process(Pending item);

    StoreDownloadSink *m_sink = nullptr;
    Resolver m_resolver;
    QList<Pending> m_queue;
    bool m_busy = false;
};
