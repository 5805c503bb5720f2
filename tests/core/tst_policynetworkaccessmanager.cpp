// The network policy's bounds on the program's Qt requests, reply by reply, against the local
// store: what passes whole, what is dropped and how (its size, its time, its redirect).
#include "localstoreserver.h"
#include "policynetworkaccessmanager.h"

#include <QNetworkReply>
#include <QtTest>

#include <memory>

class TestPolicyNetworkAccessManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalStoreServer> m_server;

private slots:
    void init()
    {
        m_server = std::make_unique<LocalStoreServer>();
        m_server->addRoute(QStringLiteral("/feed.xml"), [](const StoreRequest &) {
            return StoreResponse::text(200, "text/xml", QByteArray(1000, 'f'));
        });
        QVERIFY(m_server->listen());
    }
    void cleanup() { m_server.reset(); }

    void replies_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<qint64>("delivered"); // -1: dropped
        QTest::addColumn<QString>("log"); // the log line's ending when dropped
        const qint64 small = 4096;
        const qint64 interface = 4 * 1024 * 1024; // the documents' bound
        QTest::newRow("sound") << QString() << small << qint64(1000) << QString();
        QTest::newRow("at the bound") << QStringLiteral("oversize=4096") << small << small << QString();
        QTest::newRow("announced past the bound") << QStringLiteral("oversize=4097") << small << qint64(-1)
                                                  << QStringLiteral("it announces 4097 bytes, more than 4096");
        QTest::newRow("unannounced past the bound") << QStringLiteral("oversize=4097&nolength=1") << small << qint64(-1)
                                                    << QStringLiteral("more than 4096 bytes");
        QTest::newRow("endless") << QStringLiteral("endless=1") << small << qint64(-1)
                                 << QStringLiteral("more than 4096 bytes");
        QTest::newRow("at the interface's bound")
            << QStringLiteral("oversize=%1").arg(interface) << interface << interface << QString();
        QTest::newRow("endless past the interface's bound") << QStringLiteral("endless=1") << interface << qint64(-1)
                                                            << QStringLiteral("more than %1 bytes").arg(interface);
        QTest::newRow("endless trickle") << QStringLiteral("endless=1&rate=16&interval=50") << small << qint64(-1)
                                         << QStringLiteral("not done within 1500 ms");
        QTest::newRow("never answered") << QStringLiteral("hang=1") << small << qint64(-1)
                                        << QStringLiteral("not done within 1500 ms");
    }
    void replies()
    {
        QFETCH(QString, query);
        QFETCH(qint64, bound);
        QFETCH(qint64, delivered);
        QFETCH(QString, log);
        PolicyNetworkAccessManager manager({bound, 0, 1500});
        const QUrl url = m_server->url(QStringLiteral("/feed.xml?") + query);
        if (!log.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("reply from %1 dropped: %2").arg(url.toString(), log)));
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // The hang guard lies far past the manager's own time-out.
        QVERIFY(finished.wait(30000));
        if (delivered < 0) {
            QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        } else {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll().size(), delivered);
        }
    }

    // Redirects: as far as ten hops and no further; never from http to another scheme.
    void redirects_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("followed");
        QTest::newRow("ten hops") << QStringLiteral("redirect=10") << true;
        QTest::newRow("eleven hops") << QStringLiteral("redirect=11") << false;
        QTest::newRow("to a file") << QStringLiteral("movedto=file%3A%2F%2F%2Fetc%2Fpasswd") << false;
    }
    void redirects()
    {
        QFETCH(QString, query);
        QFETCH(bool, followed);
        PolicyNetworkAccessManager manager({4096, 0, 10000});
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(m_server->url(QStringLiteral("/feed.xml?") + query))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(reply->error() == QNetworkReply::NoError, followed);
        QCOMPARE(reply->readAll().size(), followed ? 1000 : reply->size());
        QCOMPARE(reply->url().scheme(), QStringLiteral("http"));
    }
};

QTEST_MAIN(TestPolicyNetworkAccessManager)
#include "tst_policynetworkaccessmanager.moc"
