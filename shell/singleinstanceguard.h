#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Keeps the program to one running instance per user and carries a second start's message to
// it. The first start listens on a local socket in the per-user runtime folder (user-only
// access); a later start finds it there and sends one frame: a big-endian quint32 length and
// that many UTF-8 bytes. The running instance answers each complete frame with one byte, so a
// sender knows whether its message arrived.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    static constexpr char AckByte = 0x06;
    static constexpr quint32 MaxMessageBytes = 8 * 1024 * 1024;
    // Peers whose frames are not complete yet are held at most this many, with at most this
    // many bytes between them; past either bound the oldest, or the one holding most, is dropped.
    static constexpr int MaxHeldPeers = 16;
    static constexpr qint64 MaxHeldBytes = 2 * (qint64(MaxMessageBytes) + 4);

    // id names the program; the same id in two processes means the same instance.
    explicit SingleInstanceGuard(const QString &id, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // The socket's path for an id: <runtime folder>/quillon-<hash of id>. Empty when the
    // per-user runtime folder is not available.
    static QString serverPath(const QString &id);

    // True when another instance holds the id. The first call decides, and when no other
    // instance answers this one starts listening; later calls return the same answer.
    bool isRunning();

    // Sends the message to the running instance and waits at most timeoutMs in all for its
    // acknowledgement. False when none came (no instance, hung instance, time-out).
    bool sendMessage(const QString &message, int timeoutMs);

    bool isListening() const;
    // Stops listening, so that a new start becomes the running instance.
    void close();

signals:
    // A complete message from a second start, delivered after it has been acknowledged.
    void messageReceived(const QString &message);

private:
    void becomePrimary();
    void acceptConnections();
    void readFrame(QLocalSocket *socket);
    void dropPeer(QLocalSocket *socket, const char *why);
    void keepHeldBytesBounded();

    QString m_path;
    QList<QPointer<QLocalSocket>> m_peers; // oldest first; none of them has sent its frame whole
    QLocalServer *m_server = nullptr;
    bool m_decided = false;
    bool m_running = false;
};
