#pragma once

#include "operation.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

class IPAInstallInfo;

// One install of a package on the device: the handle the install queue makes when it hands a
// package to the operation thread. It reports its own stages, progress and end, on the GUI
// thread, so whoever follows an install hears about that install and no other. Its package
// knows it while it runs (IPAInstallInfo::installJob) and is its parent: the queue entry lives
// as long as the package, as when the package itself was queued. Deletes itself once its end
// has been reported and the operation thread is done with it.
class InstallJob : public QObject, public Operation
{
    Q_OBJECT
public:
    // The package's path and update flag are taken as they are now.
    explicit InstallJob(IPAInstallInfo *package);
    ~InstallJob() override;

    IPAInstallInfo *package() const { return m_package; }
    // Installed as an update: its end is also the end of the update, which its row follows.
    bool isUpdate() const { return m_isUpdate; }

    // Hands the job to the operation thread.
    void start();

    // What the device reports about this install reaches its followers through these, on the GUI
    // thread (the run on the operation thread posts them here); a report after the end is ignored.
    void reportStage(int stage);
    void reportProgress(int percent);
    void reportEnd(int result);
    // Dropped unrun (the device left): no result comes, the package may be handed over again.
    void reportDropped();
    // Ends the job without a report (its queue is gone); a command still queued runs nothing.
    void abandon();

signals:
    void stageChanged(int stage); // a ProgressStage
    void progressChanged(int percent);
    // The device's result (0 installed); the package is no longer with the device.
    void finished(int result);
    void droppedUnrun();

protected:
    void execute(OperationKind kind) override;
    void ran(OperationKind kind) override;
    void dropped(OperationKind kind) override;

private:
    // Ends the job once: reports, then lets it go unless the operation thread still holds it.
    template <typename Report>
    void endWith(Report report);
    void end();

    QPointer<IPAInstallInfo> m_package;
    const QString m_filePath;
    const bool m_isUpdate;
    bool m_ended = false;
    // Operation thread: the result of the run, posted once the queue is done with the job.
    int m_result = 0;
    bool m_ranOnDevice = false;
    bool m_leftUnrun = false; // the device left before the package reached it (operation thread)
    // Set when the end was reported for it before the command ran: it then runs nothing.
    std::atomic<bool> m_cancelled{false};
};
