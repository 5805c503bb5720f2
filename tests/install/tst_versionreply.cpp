// The store's update-check reply read on its own, without the installed-app list.
#include "versionreply.h"

#include <QtTest>

// Feeds reply bytes to parseVersionReply and compares the apps it returns, in order, with the
// expected list. Each app is flattened to one text, so a missing field shows as an empty place
// between the bars. No server, thread or model takes part, which separates reading errors from
// errors in applying a reply.
class TestVersionReply : public QObject
{
    Q_OBJECT

private slots:
    // Each app read as "bundle|version|id".
    void parse_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("apps");
        // Items count at any depth below AppItems, so the one inside Other is read too, while an
        // item's fields must be its direct children: the BundleID in Extra is ignored.
        QTest::newRow("fields in any order, other elements passed over")
            << QByteArray("<?xml version=\"1.0\"?><Result><AppItems>"
                          "<AppItem><BundleID>com.a</BundleID><Version>1.1</Version><ID>11</ID></AppItem>"
                          "<AppItem><ID>12</ID><Extra><BundleID>x</BundleID></Extra><Version>2.0</Version>"
                          "<BundleID>com.b</BundleID></AppItem>"
                          "<Other><AppItem><BundleID>com.n</BundleID></AppItem></Other>"
                          "</AppItems></Result>")
            << QStringList{"com.a|1.1|11", "com.b|2.0|12", "com.n||"};
        // Both entries are kept; choosing between them is left to the caller, for which order
        // matters.
        QTest::newRow("the same app twice, in order")
            << QByteArray("<Result><AppItems><AppItem><BundleID>com.a</BundleID><Version>3.0</Version></AppItem>"
                          "<AppItem><BundleID>com.a</BundleID><Version>0.9</Version></AppItem></AppItems></Result>")
            << QStringList{"com.a|3.0|", "com.a|0.9|"};
        // A missing and an empty identifier are treated alike: the item is left out.
        QTest::newRow("without a bundle identifier")
            << QByteArray("<Result><AppItems><AppItem><Version>9</Version><ID>1</ID></AppItem>"
                          "<AppItem><BundleID></BundleID><ID>2</ID></AppItem></AppItems></Result>")
            << QStringList{};
        // Text of nested elements is joined, 2 and .1 giving 2.1. The id comes back decoded, so
        // whoever builds an address from it must encode it.
        QTest::newRow("entities and nested text")
            << QByteArray("<Result><AppItems><AppItem><BundleID>com.b</BundleID><Version>2<b>.1</b></Version>"
                          "<ID>5&amp;client=evil</ID></AppItem></AppItems></Result>")
            << QStringList{"com.b|2.1|5&client=evil"};
        // A syntax error ends the reading but keeps the items closed before it.
        QTest::newRow("broken after the first item")
            << QByteArray("<Result><AppItems><AppItem><BundleID>com.a</BundleID><Version>2</Version><ID>1</ID>"
                          "</AppItem><AppItem><BundleID>com.b</Bundle")
            << QStringList{"com.a|2|1"};
        QTest::newRow("other root") << QByteArray("<Reply><AppItems><AppItem><BundleID>com.a</BundleID>"
                                                  "</AppItem></AppItems></Reply>")
                                    << QStringList{};
        QTest::newRow("no item list") << QByteArray("<Result><Items/></Result>") << QStringList{};
        // No bytes at all give an empty list, just as a reply without items does.
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }

    void parse()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, apps);
        QStringList read;
        for (const LatestVersion &app : parseVersionReply(reply))
            read << QStringList{app.bundleId, app.version, app.id}.join(QLatin1Char('|'));
        QCOMPARE(read, apps);
    }
};

QTEST_GUILESS_MAIN(TestVersionReply)
#include "tst_versionreply.moc"
