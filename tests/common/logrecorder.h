#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>

// Keeps the program's log lines, from whatever thread they come, while it lives; the lines still
// reach the test's own output. One at a time.
class LogRecorder
{
public:
    LogRecorder() { g_previous = qInstallMessageHandler(&LogRecorder::handle); }
    ~LogRecorder() { qInstallMessageHandler(g_previous); }
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    // A line holding part was written.
    bool logged(const QString &part) const
    {
        QMutexLocker lock(&g_lock);
        return std::any_of(g_lines.begin(), g_lines.end(), [&](const QString &line) { return line.contains(part); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            QMutexLocker lock(&g_lock);
            g_lines << message;
        }
        if (g_previous)
            g_previous(type, context, message);
    }

    static inline QMutex g_lock;
    static inline QStringList g_lines;
    static inline QtMessageHandler g_previous = nullptr;
};
