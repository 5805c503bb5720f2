#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records the message boxes of the program's C++ side, which QUILLON_TEST_MSGBOX answers and
// logs ("message box: ..."), while passing every message on. One at a time per test process.
class BoxRecorder
{
public:
    BoxRecorder() { previous() = qInstallMessageHandler(record); }
    ~BoxRecorder() { qInstallMessageHandler(previous()); }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    static QStringList &boxes()
    {
        static QStringList recorded;
        return recorded;
    }

private:
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.startsWith(QLatin1String("message box:")))
            boxes().append(message);
        previous()(type, context, message);
    }
};
