#include "singleinstanceguard.h"

#include "shelllogging.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// A peer that connects and never completes its frame is dropped after this long.
constexpr int kPeerTimeoutMs = 10000;
// How long a start waits for another start that is deciding at the same moment.
constexpr int kDecisionLockMs = 3000;
// A local connect either succeeds or fails at once; this only bounds a full backlog.
constexpr int kProbeMs = 500;

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

// An exclusive lock on a file, held while the object lives. The kernel drops it when its
// holder dies, so a crash never leaves a stale lock behind; the file itself stays.
class FileLock
{
public:
    FileLock(const QString &path, int timeoutMs)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        const QDeadlineTimer deadline(timeoutMs);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            QThread::msleep(2);
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
}

SingleInstanceGuard::SingleInstanceGuard(const QString &id, QObject *parent)
    : QObject(parent)
    , m_path(serverPath(id))
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    close();
}

QString SingleInstanceGuard::serverPath(const QString &id)
{
    // The runtime folder is the user's own (mode 0700): no other user can reach or squat
    // the socket, unlike a name in the shared /tmp.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return {};
    const QByteArray hash = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return folder + QLatin1String("/quillon-") + QString::fromLatin1(hash);
}

bool SingleInstanceGuard::isRunning()
{
    if (m_decided)
        return m_running;
    m_decided = true;
    if (m_path.isEmpty()) {
        qCWarning(lcShell) << "no per-user runtime folder: running without the single-instance check";
        return false;
    }

    // Starts that decide at the same moment take turns, so exactly one of them listens; the
    // others then find it answering. (Listening with user-only access replaces an existing
    // socket file instead of failing, so the socket alone cannot settle a race.)
    const FileLock lock(m_path + QLatin1String(".lock"), kDecisionLockMs);
    if (!lock.isLocked())
        qCWarning(lcShell) << "single-instance lock not taken:" << m_path + QLatin1String(".lock");

    QLocalSocket probe;
    probe.connectToServer(m_path);
    if (probe.waitForConnected(kProbeMs)) {
        probe.abort();
        m_running = true;
        return true;
    }
    switch (probe.error()) {
    case QLocalSocket::ServerNotFoundError:
    case QLocalSocket::ConnectionRefusedError:
        // No socket, or one left behind by an instance that crashed: take its place.
        becomePrimary();
        return false;
    default:
        // Something answers but too slowly (a hung instance): it still holds the name.
        qCWarning(lcShell) << "running instance does not accept:" << probe.errorString();
        m_running = true;
        return true;
    }
}

void SingleInstanceGuard::becomePrimary()
{
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::acceptConnections);
    if (!m_server->listen(m_path))
        qCWarning(lcShell) << "cannot listen on" << m_path << m_server->errorString();
}

bool SingleInstanceGuard::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstanceGuard::close()
{
    if (m_server)
        m_server->close();
}

void SingleInstanceGuard::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        m_peers.removeAll(nullptr);
        if (m_peers.size() >= MaxHeldPeers)
            dropPeer(m_peers.first(), "too many unfinished messages");
        m_peers.append(socket);
        // One frame at most is buffered; the rest waits in the kernel until it is read.
        socket->setReadBufferSize(qint64(MaxMessageBytes) + 4);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrame(socket); });
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            readFrame(socket);
    }
}

void SingleInstanceGuard::dropPeer(QLocalSocket *socket, const char *why)
{
    qCWarning(lcShell) << "second start dropped:" << why << "(" << socket->bytesAvailable() << "bytes held)";
    m_peers.removeAll(socket);
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->abort();
}

void SingleInstanceGuard::keepHeldBytesBounded()
{
    m_peers.removeAll(nullptr);
    qint64 held = 0;
    for (const QPointer<QLocalSocket> &peer : std::as_const(m_peers))
        held += peer->bytesAvailable();
    while (held > MaxHeldBytes) {
        QLocalSocket *largest = m_peers.first();
        for (const QPointer<QLocalSocket> &peer : std::as_const(m_peers)) {
            if (peer->bytesAvailable() > largest->bytesAvailable())
                largest = peer;
        }
        held -= largest->bytesAvailable();
        dropPeer(largest, "unfinished messages hold too many bytes");
    }
}

void SingleInstanceGuard::readFrame(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < 4)
        return;
    uchar header[4];
    socket->peek(reinterpret_cast<char *>(header), 4);
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length > MaxMessageBytes) {
        qCWarning(lcShell) << "second start's message too long:" << length << "bytes";
        m_peers.removeAll(socket);
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(4 + length)) {
        keepHeldBytesBounded();
        return;
    }
    m_peers.removeAll(socket);
    socket->skip(4);
    const QString message = QString::fromUtf8(socket->read(length));
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);

    socket->putChar(AckByte);
    socket->disconnectFromServer();
    // Handled from the event loop: the handler may wait in message boxes, and the sender
    // must not wait for those.
    QMetaObject::invokeMethod(
        this, [this, message] { emit messageReceived(message); }, Qt::QueuedConnection);
}

bool SingleInstanceGuard::sendMessage(const QString &message, int timeoutMs)
{
    if (!isRunning())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(remainingMs(deadline)))
        return false;

    const QByteArray payload = message.toUtf8();
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    frame += payload;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remainingMs(deadline)))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return false;
    }
    char ack = 0;
    return socket.getChar(&ack) && ack == AckByte;
}
