/*
 * Logs task requests without keeping any tasks, so no request changes a list. The one piece of
 * state is the download path, which a test can set and the document reads back, both unlogged.
 */
#pragma once

#include "calllog.h"

#include <QObject>

// Stands in for the download manager ("downloadManager").
class FakeDownloadManager : public QObject
{
    Q_OBJECT
public:
    FakeDownloadManager(CallLog *log, QObject *parent = nullptr)
        : QObject(parent)
        , m_log(log)
    {
    }

    void setDownloadPath(const QString &path) { m_downloadPath = path; }

    Q_INVOKABLE void removeTask(const QString &uuid)
    {
        // The prefix keeps this apart from the task list's own "removeTask(" lines, which carry a
        // row index instead of a uuid.
        m_log->record(QStringLiteral("downloadManager.removeTask"), {uuid});
    }
    Q_INVOKABLE void pauseTask(int index) { m_log->record(QStringLiteral("pauseTask"), {index}); }
    Q_INVOKABLE void continueTask(int index) { m_log->record(QStringLiteral("continueTask"), {index}); }
    Q_INVOKABLE void restartTask(int index) { m_log->record(QStringLiteral("restartTask"), {index}); }
    Q_INVOKABLE QString getDownloadPath() const { return m_downloadPath; }

private:
    // Not owned; the log has to outlive this object.
    CallLog *m_log;
    QString m_downloadPath = QStringLiteral("file:///tmp/VUrodereza");
};
