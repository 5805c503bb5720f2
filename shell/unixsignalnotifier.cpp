/*
 * Carries Unix signals into the event loop through a pipe: the handler writes a byte, the socket
 * notifier wakes readPipe, and that emits signalReceived for each byte. The handler finds the pipe
 * through a global, set before the handlers go in and cleared after they come out.
 */
#include "unixsignalnotifier.h"

#include "shelllogging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
volatile sig_atomic_t g_writeEnd = -1;

void writeSignalNumber(int signalNumber)
{
    // write() may change errno, and the interrupted code may be about to read its own.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending request; dropping this byte loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = savedErrno;
}
}

UnixSignalNotifier::UnixSignalNotifier(const QList<int> &signalNumbers, QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(g_writeEnd == -1);
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and readPipe's loop ends
    // once the pipe is empty.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcShell) << "no pipe for termination signals:" << strerror(errno);
        return;
    }
    g_writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalNotifier::readPipe);

    for (const int signalNumber : signalNumbers) {
        struct sigaction action = {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        // Restartable system calls interrupted by the signal resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        struct sigaction previous = {};
        if (::sigaction(signalNumber, &action, &previous) == 0)
            m_previous.append({signalNumber, previous});
    }
}

UnixSignalNotifier::~UnixSignalNotifier()
{
    // The old handlers return before the pipe closes; otherwise a late signal could write to a
    // closed or reused descriptor.
    for (const auto &entry : std::as_const(m_previous))
        ::sigaction(entry.first, &entry.second, nullptr);
    g_writeEnd = -1;
    delete m_notifier;
    for (int fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void UnixSignalNotifier::readPipe()
{
    unsigned char bytes[16];
    ssize_t count;
    // Drains the pipe in one go: 20 waiting bytes are read as 16 and then 4.
    while ((count = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit signalReceived(bytes[i]);
    }
}
