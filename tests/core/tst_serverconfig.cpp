/*
 * Checks how a base address from the environment and a request path join into one URL, for the
 * store and the API alike, and that usable addresses remain when the environment names none.
 */
#include "serverconfig.h"

#include <QtTest>

class TestServerConfig : public QObject
{
    Q_OBJECT
private slots:
    void addresses_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("http://127.0.0.1:8999") << "/index.aspx?category=all"
                               << "http://127.0.0.1:8999/index.aspx?category=all";
        // The slash ending the base and the one starting the path become a single slash.
        QTest::newRow("trailing slash") << QByteArray("http://127.0.0.1:8999/") << "/a.aspx"
                                        << "http://127.0.0.1:8999/a.aspx";
        // The path is appended to /store rather than replacing it, and %20 stays encoded.
        QTest::newRow("base path kept") << QByteArray("http://127.0.0.1:81/store") << "/x?y=1&z=%20"
                                        << "http://127.0.0.1:81/store/x?y=1&z=%20";
    }
    void addresses()
    {
        QFETCH(QByteArray, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // Rows change the base within one process, so it must be read again at each call.
        qputenv("TESSALY_STORE_URL", base);
        qputenv("TESSALY_API_URL", base);
        QCOMPARE(QString::fromUtf8(ServerConfig::storeAddress(path).toEncoded()), expected);
        QCOMPARE(QString::fromUtf8(ServerConfig::apiAddress(path).toEncoded()), expected);
    }
    void defaultsWithoutEnvironment()
    {
        // Earlier rows leave both variables set, so they are removed first.
        qunsetenv("TESSALY_STORE_URL");
        qunsetenv("TESSALY_API_URL");
        QVERIFY(ServerConfig::storeUrl().isValid());
        QCOMPARE(ServerConfig::storeUrl().port(), 8999);
        QVERIFY(ServerConfig::apiUrl().isValid());
    }
};

QTEST_GUILESS_MAIN(TestServerConfig)
#include "tst_serverconfig.moc"
