#pragma once

#include "downloadlinkinfo.h"
#include "downloadmanager.h"
#include "downloadtask.h"
#include "installedappinfo.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class IPAInstallInfo;
class LinkRequest;
class ShareLinkResolver;

// The road of one installed app's update from the store: the link request, then a download
// already in the download list, a package already downloaded or a new download, and the
// package handed to the install queue as an update; the row follows the package's install
// from there. A task taken over from the download manager is given back when the road ends
// without it (a failed download, the row deleted), so that its package still reaches the
// downloaded list and its slot is counted right. Deletes itself when the road ends.
class AppUpdateJob : public QObject
{
    Q_OBJECT
public:
    AppUpdateJob(InstalledAppInfo *app, QObject *parent = nullptr);
    ~AppUpdateJob() override;

    // Sends the link request of the row's download description.
    void start();
    // Ends the road without a report (a new update of the same row replaces it).
    void abandon();
    // Resolves a share link in the link reply (none: the link is downloaded as it stands).
    void setResolver(ShareLinkResolver *resolver) { m_resolver = resolver; }

    InstalledAppInfo *app() const { return m_app; }
    bool isFinished() const { return m_finished; }
    // The task whose end this road waits for, or null.
    DownloadTask *task() const { return m_task; }

    // How long the link reply may take before the update fails (30 s).
    static void setLinkTimeout(int ms);
    static int linkTimeout();

private:
    // The answer to this update's own link request.
    void handleDownloadUrlParsed(const QString &downUrl, const QString &iconUrl, const QString &name,
                                 const QString &category, const QString &version, const QString &auther,
                                 const QString &indent, float size);
    void handleLinkTimeout();
    void handleLink(const DownloadLinkInfo &info);
    bool reuseTask(const DownloadLinkInfo &info);
    void reusePackage(IPAInstallInfo *package);
    // The end of the plain install the reused package was already in.
    void handlePlainInstallEnd(int result);
    // Follows the download added for the update, and starts it.
    void downloadAnew(DownloadTask *task);
    void handleDownloadFinished(DownloadTask *task, bool isDone);
    void installPackage(IPAInstallInfo *package);
    void takeOver(DownloadTask *task);
    void giveBackTask();
    void fail();
    // The row's link wait ends once.
    void endLinkWait();
    void finish();

    QPointer<InstalledAppInfo> m_app;
    QPointer<DownloadManager> m_manager;
    QPointer<LinkRequest> m_request;
    QPointer<DownloadTask> m_task;
    ShareLinkResolver *m_resolver = nullptr;
    QTimer m_linkTimer;
    bool m_answered = false;
    bool m_linkWaitEnded = false;
    bool m_finished = false;
};
