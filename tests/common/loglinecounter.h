#pragma once

#include <QAtomicInt>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

// Counts the log lines that start with a prefix, written from any thread while it lives, with
// the categories named by the filter rules switched on ("quillon.device.queue.debug=true"). The
// lines still reach the test's own output. One at a time.
class LogLineCounter
{
public:
    LogLineCounter(const QString &prefix, const QString &rules)
    {
        g_prefix = prefix;
        g_count = 0;
        QLoggingCategory::setFilterRules(rules);
        g_previous = qInstallMessageHandler(&LogLineCounter::handle);
    }
    ~LogLineCounter()
    {
        qInstallMessageHandler(g_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    LogLineCounter(const LogLineCounter &) = delete;
    LogLineCounter &operator=(const LogLineCounter &) = delete;

    int count() const { return g_count.loadAcquire(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.startsWith(g_prefix))
            g_count.fetchAndAddOrdered(1);
        g_previous(type, context, message);
    }

    static inline QString g_prefix;
    static inline QAtomicInt g_count;
    static inline QtMessageHandler g_previous = nullptr;
};
