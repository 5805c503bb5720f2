#pragma once

#include <QList>
#include <QObject>

#include <csignal>

class QSocketNotifier;

// Turns termination signals into a Qt signal delivered by the event loop. The handler only
// writes the signal's number into a pipe, the one thing a signal handler may safely do; the
// rest runs on the thread that owns this object. One instance at a time.
class UnixSignalNotifier : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalNotifier(const QList<int> &signalNumbers = {SIGTERM, SIGINT}, QObject *parent = nullptr);
    // Puts the previous handlers back.
    ~UnixSignalNotifier() override;

signals:
    void signalReceived(int signalNumber);

private:
    void readPipe();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    QList<QPair<int, struct sigaction>> m_previous;
};
