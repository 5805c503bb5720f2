#include "guardwithpeer.h"
#include "peakmemory.h"
#include "singleinstanceguard.h"
#include "vsingleapplication.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The guard in several processes: this program started again with --guard-helper <id> <t>
// waits until the wall-clock time t (ms since the epoch), so that all helpers decide at the
// same moment, prints "primary" or "secondary" and stays alive until its standard input
// closes.
static int guardHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SingleInstanceGuard guard(QString::fromLocal8Bit(argv[2]));
    const qint64 startAt = QByteArray(argv[3]).toLongLong();
    while (QDateTime::currentMSecsSinceEpoch() < startAt) { }
    std::string line;
    std::cout << (guard.isRunning() ? "secondary" : "primary") << std::endl;
    while (std::getline(std::cin, line)) { }
    return 0;
}

namespace {
// Sends from a thread of its own: the receiving end lives on the test's thread and needs its
// event loop while the sender blocks.
class Sender
{
public:
    Sender(const QString &id, const QString &message, int timeoutMs = 5000)
    {
        m_thread = QThread::create([=] {
            SingleInstanceGuard guard(id);
            m_running = guard.isRunning();
            m_sent = guard.sendMessage(message, timeoutMs);
        });
        m_thread->start();
    }
    ~Sender()
    {
        m_thread->wait();
        delete m_thread;
    }
    bool finished() const { return m_thread->isFinished(); }
    bool running() const { return m_running; }
    bool sent() const { return m_sent; }

private:
    QThread *m_thread;
    bool m_running = false;
    bool m_sent = false;
};

QByteArray frame(const QByteArray &payload)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), bytes.data());
    return bytes + payload;
}
}

class TestSingleInstanceGuard : public QObject
{
    Q_OBJECT

private:
    int m_idCounter = 0;
    QString freshId()
    {
        return QStringLiteral("/test/quillon-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_idCounter);
    }

    QProcess *startHelper(const QString &id, qint64 startAt)
    {
        auto *helper = new QProcess(this);
        helper->setProgram(QCoreApplication::applicationFilePath());
        helper->setArguments({QStringLiteral("--guard-helper"), id, QString::number(startAt)});
        helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper->start();
        return helper;
    }

private slots:
    void firstStartListensInRuntimeFolderUserOnly()
    {
        const QString id = freshId();
        SingleInstanceGuard first(id);
        QVERIFY(!first.isRunning());
        QVERIFY(first.isListening());
        QVERIFY(!first.isRunning()); // decided once

        const QString path = SingleInstanceGuard::serverPath(id);
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        QCOMPARE(QFileInfo(path).absolutePath(), runtime);
        QCOMPARE(runtime, qEnvironmentVariable("XDG_RUNTIME_DIR"));
        struct stat info
        { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 0077, 0u);
        QCOMPARE(info.st_uid, ::getuid());

        SingleInstanceGuard second(id);
        QVERIFY(second.isRunning());
        QVERIFY(!second.isListening());

        SingleInstanceGuard other(freshId());
        QVERIFY(!other.isRunning());
    }

    void closedInstanceLetsTheNextStartRun()
    {
        const QString id = freshId();
        SingleInstanceGuard first(id);
        QVERIFY(!first.isRunning());
        first.close();
        SingleInstanceGuard next(id);
        QVERIFY(!next.isRunning());
        QVERIFY(next.isListening());
        QVERIFY(!first.sendMessage(QString(), 100)); // the running instance never sends
    }

    // What travels on the socket, byte for byte.
    void messageBytes_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QString() << QByteArray("\0\0\0\0", 4);
        QTest::newRow("two packages") << QStringLiteral("/t/a.ipa;/t/b.ipa;")
                                      << QByteArray("\0\0\0\x12/t/a.ipa;/t/b.ipa;", 22);
        QTest::newRow("path with the separator left out")
            << VSingleApplication::messageFromArguments({QStringLiteral("/t/a;b.ipa"), QStringLiteral("/t/c.ipa")})
            << QByteArray("\0\0\0\x09/t/c.ipa;", 13);
        QTest::newRow("UTF-8") << QStringLiteral("/下载/包.ipa;")
                               << QByteArray("\0\0\0\x10/\xe4\xb8\x8b\xe8\xbd\xbd/\xe5\x8c\x85.ipa;", 20);
    }
    void messageBytes()
    {
        QFETCH(QString, message);
        QFETCH(QByteArray, expected);
        const QString id = freshId();
        QLocalServer server;
        QVERIFY(server.listen(SingleInstanceGuard::serverPath(id)));

        QByteArray received;
        QList<QLocalSocket *> peers;
        connect(&server, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket *peer = server.nextPendingConnection()) {
                peers.append(peer);
                connect(peer, &QLocalSocket::readyRead, this, [&, peer] {
                    received += peer->readAll();
                    if (received.size() >= expected.size())
                        peer->putChar(SingleInstanceGuard::AckByte);
                });
            }
        });
        Sender sender(id, message);
        QTRY_VERIFY_WITH_TIMEOUT(sender.finished(), 6000);
        QVERIFY(sender.running());
        QCOMPARE(received, expected);
        QVERIFY(sender.sent());
    }

    void deliveredAndAcknowledged_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QString();
        QTest::newRow("packages") << QStringLiteral("/t/a.ipa;/t/b c.ipa;");
    }
    void deliveredAndAcknowledged()
    {
        QFETCH(QString, message);
        const QString id = freshId();
        SingleInstanceGuard primary(id);
        QVERIFY(!primary.isRunning());
        QSignalSpy received(&primary, &SingleInstanceGuard::messageReceived);

        Sender sender(id, message);
        QTRY_VERIFY_WITH_TIMEOUT(sender.finished(), 6000);
        QVERIFY(sender.sent());
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), message);
    }

    // A raw peer: the frame arrives in pieces, the answer is the one acknowledgement byte.
    void splitFrameGetsOneAck()
    {
        GuardWithPeer guard(freshId());
        QVERIFY(!guard.primary.isRunning());
        QVERIFY(guard.peer.waitForConnected(1000));
        QSignalSpy &received = guard.received;
        QLocalSocket &peer = guard.peer;
        const QByteArray bytes = frame("/t/x.ipa;");
        // The running instance's end of the connection, which has read a piece once it holds it.
        const auto held = [&guard] {
            const QList<QLocalSocket *> ends = guard.primary.findChildren<QLocalSocket *>();
            return ends.size() == 1 ? ends.first()->bytesAvailable() : -1;
        };
        peer.write(bytes.left(2));
        peer.flush();
        QTRY_COMPARE(held(), 2);
        peer.write(bytes.mid(2, 6));
        peer.flush();
        QTRY_COMPARE(held(), 8);
        QCoreApplication::sendPostedEvents(); // a message taken from the pieces would be out now
        QCOMPARE(received.count(), 0);
        peer.write(bytes.mid(8));
        QTRY_COMPARE(peer.bytesAvailable(), 1);
        QCOMPARE(peer.readAll(), QByteArray(1, SingleInstanceGuard::AckByte));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("/t/x.ipa;"));
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
    }

    void oversizedFrameIsRefused()
    {
        GuardWithPeer guard(freshId());
        QVERIFY(!guard.primary.isRunning());
        QVERIFY(guard.peer.waitForConnected(1000));
        QSignalSpy &received = guard.received;
        QLocalSocket &peer = guard.peer;
        peer.write(QByteArray("\xff\xff\xff\xff", 4));
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(peer.readAll(), QByteArray());
        QCOMPARE(received.count(), 0);
    }

    // Many peers that each send all but the last byte of the largest frame allowed: the
    // running instance holds a bounded number of bytes for them, not all of them, and a start
    // that comes meanwhile still gets its message through.
    void unfinishedFramesAreBounded()
    {
        constexpr int kPeers = 120;
        // The held bytes' bound and room to spare.
        const qint64 boundKilobytes = 96 * 1024 + PeakMemory::sanitizerAllowanceKilobytes();
        const QString id = freshId();
        SingleInstanceGuard primary(id);
        QVERIFY(!primary.isRunning());
        QSignalSpy received(&primary, &SingleInstanceGuard::messageReceived);
        const QByteArray path = QFile::encodeName(SingleInstanceGuard::serverPath(id));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

        // Each peer sends the length word of the largest frame and all of it but the last byte.
        const QByteArray unfinished = frame(QByteArray(SingleInstanceGuard::MaxMessageBytes, 'x')).chopped(1);
        std::vector<int> peers;
        std::atomic<bool> sent{false};
        QVERIFY(PeakMemory::reset());
        const qint64 before = PeakMemory::peakKilobytes();
        std::thread sender([&] {
            for (int i = 0; i < kPeers; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                    ::close(fd);
                    continue;
                }
                peers.push_back(fd);
                for (qsizetype at = 0; at < unfinished.size();) {
                    const ssize_t n =
                        ::send(fd, unfinished.constData() + at, size_t(unfinished.size() - at), MSG_NOSIGNAL);
                    if (n <= 0)
                        break; // dropped by the running instance
                    at += n;
                }
            }
            sent = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(sent, 120000);
        sender.join();
        QCOMPARE(int(peers.size()), kPeers);

        const qint64 grown = PeakMemory::peakKilobytes() - before;
        QVERIFY2(grown < boundKilobytes, qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));
        // The instance keeps a bounded number of them; the others it has hung up on.
        const auto stillHeld = [&peers] {
            int held = 0;
            for (int fd : peers) {
                pollfd p{fd, POLLRDHUP, 0};
                held += ::poll(&p, 1, 0) == 0 ? 1 : 0;
            }
            return held;
        };
        QTRY_VERIFY(stillHeld() <= SingleInstanceGuard::MaxHeldPeers);

        // A start that comes now is still heard.
        QLocalSocket start;
        start.connectToServer(QString::fromLocal8Bit(path));
        QVERIFY(start.waitForConnected(1000));
        start.write(frame("/t/ok.ipa;"));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("/t/ok.ipa;"));
        for (int fd : peers)
            ::close(fd);
    }

    // An instance that takes the message but never answers: the sender gives up after its
    // time-out and closes the connection.
    void hungInstanceTimesOut()
    {
        constexpr int kTimeoutMs = 200;
        const QString id = freshId();
        QLocalServer hung;
        QVERIFY(hung.listen(SingleInstanceGuard::serverPath(id)));

        SingleInstanceGuard sender(id);
        QVERIFY(sender.isRunning());
        // The instance never answers: a sender without its bound would wait here until the
        // suite's time-out.
        QVERIFY(!sender.sendMessage(QStringLiteral("/t/a.ipa;"), kTimeoutMs));

        // The whole frame reached the instance before the sender gave up (on a connection of
        // its own: the check for a running instance connects first).
        const QByteArray sent = frame("/t/a.ipa;");
        QByteArray received;
        QList<QLocalSocket *> peers;
        const auto frameArrived = [&] {
            while (QLocalSocket *peer = hung.nextPendingConnection()) {
                peers << peer;
                received += peer->readAll();
                connect(peer, &QLocalSocket::readyRead, this, [&received, peer] { received += peer->readAll(); });
            }
            return received.size() >= sent.size();
        };
        QTRY_VERIFY(frameArrived());
        QCOMPARE(received, sent);
        for (QLocalSocket *peer : std::as_const(peers))
            QTRY_COMPARE(peer->state(), QLocalSocket::UnconnectedState);
    }

    void staleSocketOfKilledInstance()
    {
        const QString id = freshId();
        QProcess *helper = startHelper(id, 0);
        QVERIFY(helper->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(helper->canReadLine(), 30000);
        QCOMPARE(helper->readLine().trimmed(), QByteArray("primary"));
        helper->kill();
        QVERIFY(helper->waitForFinished());
        QCOMPARE(helper->exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo::exists(SingleInstanceGuard::serverPath(id)));

        SingleInstanceGuard next(id);
        QVERIFY(!next.isRunning());
        QVERIFY(next.isListening());
        QSignalSpy received(&next, &SingleInstanceGuard::messageReceived);
        Sender sender(id, QStringLiteral("/t/a.ipa;"));
        QTRY_VERIFY_WITH_TIMEOUT(sender.finished(), 6000);
        QVERIFY(sender.running());
        QVERIFY(sender.sent());
        QTRY_COMPARE(received.count(), 1);
    }

    void concurrentStartsGiveOnePrimary()
    {
        const QString id = freshId();
        const qint64 startAt = QDateTime::currentMSecsSinceEpoch() + 1500;
        QList<QProcess *> helpers;
        for (int i = 0; i < 20; ++i)
            helpers.append(startHelper(id, startAt));
        for (QProcess *helper : helpers)
            QVERIFY(helper->waitForStarted());

        int primaries = 0;
        int secondaries = 0;
        for (QProcess *helper : helpers) {
            QTRY_VERIFY_WITH_TIMEOUT(helper->canReadLine(), 30000);
            const QByteArray answer = helper->readLine().trimmed();
            primaries += answer == "primary";
            secondaries += answer == "secondary";
        }
        for (QProcess *helper : helpers) {
            helper->closeWriteChannel();
            QVERIFY(helper->waitForFinished(30000));
            QCOMPARE(helper->exitCode(), 0);
        }
        QCOMPARE(primaries, 1);
        QCOMPARE(secondaries, 19);
    }
};

int main(int argc, char **argv)
{
    if (argc > 3 && qstrcmp(argv[1], "--guard-helper") == 0)
        return guardHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstanceGuard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstanceguard.moc"
