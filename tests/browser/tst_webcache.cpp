/*
 * Replays short navigation scripts on a WebCache and compares its list, position and the two flags
 * for moving back and forward. The value given to setOper() decides how the next addUrl() counts:
 * empty for a new page, "back" or "forward" for the load that a move itself causes. Further tests
 * fix the order of the change signals and the place where the oper item goes in an address. Each
 * test builds its own cache, so none depends on another.
 */
#include "webcache.h"

#include <QSignalSpy>
#include <QtTest>

class TestWebCache : public QObject
{
    Q_OBJECT

private slots:
    // Steps: "+X" a link to X, "<" back, ">" forward, "~X" the navigation a move causes.
    void history_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("forward");

        QTest::newRow("first page") << QStringList{"+A"} << QStringList{"A"} << 0 << false << false;
        QTest::newRow("three pages") << QStringList{"+A", "+B", "+C"} << QStringList{"A", "B", "C"} << 2 << true
                                     << false;
        QTest::newRow("back") << QStringList{"+A", "+B", "+C", "<", "~back"} << QStringList{"A", "B", "C"} << 1 << true
                              << true;
        // Going back leaves the position on B, so the new link cuts off C and puts D in its place.
        QTest::newRow("back then a link")
            << QStringList{"+A", "+B", "+C", "<", "~back", "+D"} << QStringList{"A", "B", "D"} << 2 << true << false;
        // The position runs 2, 1, 0, 1, which ends on B with a neighbour on both sides.
        QTest::newRow("back twice, forward")
            << QStringList{"+A", "+B", "+C", "<", "~back", "<", "~back", ">", "~forward"} << QStringList{"A", "B", "C"}
            << 1 << true << true;
    }
    void history()
    {
        QFETCH(QStringList, steps);
        WebCache cache;
        for (const QString &step : steps) {
            if (step.startsWith('+')) {
                // Clears the value left by an earlier "~" step, so that this address counts as a
                // new page.
                cache.setOper(QString());
                cache.addUrl(step.mid(1));
            } else if (step.startsWith('~')) {
                cache.setOper(step.mid(1));
                // If the cache recorded this load, the word would turn up in the compared list.
                cache.addUrl(QStringLiteral("ignored"));
            } else if (step == "<") {
                // The move itself happens here; the "~" step after it only plays the page load
                // that follows.
                QVERIFY(!cache.back().isEmpty());
            } else {
                QVERIFY(!cache.forward().isEmpty());
            }
        }
        QTEST(cache.urls(), "urls");
        QTEST(cache.currentIndex(), "index");
        QTEST(cache.canGoBack(), "back");
        QTEST(cache.canGoForward(), "forward");
    }

    void signalsOnlyOnChangeBackFirst()
    {
        WebCache cache;
        QList<QString> order;
        connect(&cache, &WebCache::enableBackChanged, this, [&](bool b) { order << QStringLiteral("back %1").arg(b); });
        connect(&cache, &WebCache::enableForwardChanged, this,
                [&](bool f) { order << QStringLiteral("forward %1").arg(f); });
        cache.addUrl("A");
        // One page alone allows no move in either direction, so nothing has changed yet. The
        // second page then enables going back, and the third changes nothing more.
        QVERIFY(order.isEmpty());
        cache.addUrl("B");
        cache.addUrl("C");
        QCOMPARE(order, (QList<QString>{"back 1"}));
        order.clear();
        QCOMPARE(cache.back(), QStringLiteral("B"));
        QCOMPARE(order, (QList<QString>{"forward 1"}));
        order.clear();
        QCOMPARE(cache.back(), QStringLiteral("A"));
        QCOMPARE(order, (QList<QString>{"back 0"}));
        QCOMPARE(cache.back(), QString());
        // The list is not cleared before this, so "back 0" is still the entry from the move to A.
        // Only the forward flag changes now, because going back was already off.
        cache.setCurrentIndex(-1);
        QCOMPARE(order, (QList<QString>{"back 0", "forward 0"}));
        QCOMPARE(cache.forward(), QString());
    }

    void operItem_data()
    {
        // The item is joined with "&" after an existing query and with "?" otherwise, and it goes
        // before a fragment, which would swallow it.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with query") << "http://s/AppByCategory.aspx?category=games"
                                    << "http://s/AppByCategory.aspx?category=games&oper=back";
        QTest::newRow("no query") << "http://s/detail/1.html"
                                  << "http://s/detail/1.html?oper=back";
        QTest::newRow("fragment") << "http://s/a.aspx?x=1#top"
                                  << "http://s/a.aspx?x=1&oper=back#top";
    }
    void operItem()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(WebCache::withOper(url, QStringLiteral("back")), expected);
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestWebCache)
#include "tst_webcache.moc"
