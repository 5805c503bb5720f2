/*
 * Checks how a store link's XML reply is read and how the answer reaches whoever asked. Most tests
 * register a reply under a name in a shared table, build a loopback address with that name in its
 * query, and pass the returned request to one waiting helper, which gives back the signal's
 * arguments as a list. The two channels differ in that list: one carries nine values, the last
 * being an install flag, the other eight. The parsing table calls the reader directly, with no
 * network. The server lives for the whole run, while the service is released after every test.
 */
#include "downloadurlprocesser.h"
#include "linkrequest.h"
#include "localstoreserver.h"
#include "serviceslot.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {
// The values are chosen to show what reading changes: the icon address has spaces at both ends and
// inside, the download address has an escape that must stay `%20`, the category is longer than two
// characters, and `extra` is an element no field takes.
const QByteArray FullReply = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<root><bundleID>com.ex.app</bundleID><downUrl>http://h/p/a%20b.ipa</downUrl>"
                             "<iconUrl> http://h/i con.png </iconUrl><name>应用</name><category>abcde</category>"
                             "<size>12.5</size><version>1.2</version><company>Maker</company><extra>x</extra></root>";
}

class TestDownloadUrlProcesser : public QObject
{
    Q_OBJECT

    LocalStoreServer *server = nullptr;
    // The route looks replies up here when a request comes in, so a test can add or replace an
    // entry after the server has started. Entries stay for the tests that follow.
    QHash<QString, QByteArray> bodies;

    // Options are appended as they stand, so the caller joins several with `&` itself. For
    // example, `one` with `delay=400` ends in `/link?case=one&delay=400`.
    QString link(const QString &body, const QString &options = QString()) const
    {
        QString address = server->url(QStringLiteral("/link?case=") + body).toString();
        if (!options.isEmpty())
            address += QLatin1Char('&') + options;
        return address;
    }

    // The answer of one request, on its channel's signal; the other signal never comes.
    static QVariantList answerOf(LinkRequest *request)
    {
        // Both spies must be in place before events are processed, so callers hand the request
        // over straight after asking for it.
        QSignalSpy web(request, &LinkRequest::downloadUrlParsed);
        QSignalSpy update(request, &LinkRequest::downloadUrlParsed1);
        // On a timeout the list is empty. Callers therefore compare its size before they index
        // into it, and that comparison is what fails.
        if (!QTest::qWaitFor([&] { return web.count() + update.count() > 0; }, 10000))
            return {};
        // A second signal that has arrived by now, on either channel, also gives the empty list,
        // so a doubled answer fails the caller's size check too.
        if (web.count() + update.count() != 1)
            return {};
        return web.isEmpty() ? update.first() : web.first();
    }

private slots:
    void initTestCase()
    {
        server = new LocalStoreServer(this);
        bodies.insert(QStringLiteral("full"), FullReply);
        bodies.insert(QStringLiteral("one"), "<root><category>a</category><downUrl>u1</downUrl></root>");
        bodies.insert(QStringLiteral("two"), "<root><downUrl>u2</downUrl></root>");
        // Only `case` is read here. A name not in the table gives an empty body with status 200,
        // which the "unknown case" row relies on.
        server->addRoute(QStringLiteral("/link"), [this](const StoreRequest &request) {
            return StoreResponse::text(200, "text/xml; charset=utf-8",
                                       bodies.value(request.queryValue(QStringLiteral("case"))));
        });
        QVERIFY(server->listen());
    }
    // Runs after each data row as well as each plain test, so a setting such as the short timeout
    // in `silentServerTimesOut` is released with the service before the next one asks for it.
    void cleanup() { DownloadUrlProcesser::releaseInstance(); }

    void replyReading_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("texts"); // downUrl iconUrl name category version auther indent
        QTest::addColumn<float>("size");

        QTest::newRow("all eight")
            << FullReply
            << QStringList{"http://h/p/a%20b.ipa", "http://h/icon.png", "应用", "abcde", "1.2", "Maker", "com.ex.app"}
            << 12.5f;
        // The outermost element has to be `root`; under another name even a known child is
        // ignored.
        QTest::newRow("not root") << QByteArray("<reply><downUrl>u</downUrl></reply>") << QStringList(7, QString())
                                  << 0.f;
        QTest::newRow("empty body") << QByteArray() << QStringList(7, QString()) << 0.f;
        QTest::newRow("not xml") << QByteArray("<html><body>oops") << QStringList(7, QString()) << 0.f;
        // A size that does not parse gives 0 and does not end the reading: the name after it is
        // still taken.
        QTest::newRow("size not a number") << QByteArray("<root><size>abc</size><name>n</name></root>")
                                           << QStringList{"", "", "n", "", "", "", ""} << 0.f;
        QTest::newRow("later duplicate wins") << QByteArray("<root><name>first</name><name>second</name></root>")
                                              << QStringList{"", "", "second", "", "", "", ""} << 0.f;
        // `version` is still read after the two misspelt elements, so an unknown element is
        // skipped and does not stop the reading.
        QTest::newRow("names are case-sensitive")
            << QByteArray("<root><Name>x</Name><downurl>y</downurl><version>3</version></root>")
            << QStringList{"", "", "", "", "3", "", ""} << 0.f;
        // What came before the nested element is kept, `version` itself stays empty, and `company`
        // after it is not reached.
        QTest::newRow("nested child stops reading")
            << QByteArray("<root><name>n</name><version><b>1</b></version><company>c</company></root>")
            << QStringList{"", "", "n", "", "", "", ""} << 0.f;
    }
    void replyReading()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, texts);
        QFETCH(float, size);
        const DownloadLinkInfo info = DownloadLinkInfo::fromReply(body);
        // The order must match the `texts` column. The outer parentheses keep the macro from
        // splitting the braced list at its commas.
        QCOMPARE(
            (QStringList{info.downUrl, info.iconUrl, info.name, info.category, info.version, info.auther, info.indent}),
            texts);
        QCOMPARE(info.size, size);
    }

    // Each channel's answer in signal order; failures answer with empty texts.
    void channels_data()
    {
        QTest::addColumn<QString>("caseName");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("downUrl");
        // The first channel cuts the category to two characters, `abcde` to `ab`, while the second
        // passes it whole. A category of one character is the same on both.
        QTest::addColumn<QString>("webCategory");
        QTest::addColumn<QString>("updateCategory");
        QTest::addColumn<bool>("isNeedInstall");

        QTest::newRow("full") << "full"
                              << ""
                              << "http://h/p/a%20b.ipa"
                              << "ab"
                              << "abcde" << false;
        QTest::newRow("short category") << "one"
                                        << ""
                                        << "u1"
                                        << "a"
                                        << "a" << false;
        // The flag comes from the address that was asked, not from the reply: the body is the same
        // as in the row above. The rows below show that the value and its case must match exactly,
        // and that a redirect does not lose it.
        QTest::newRow("install flag") << "one"
                                      << "zezuz=omload"
                                      << "u1"
                                      << "a"
                                      << "a" << true;
        QTest::newRow("other flag value") << "one"
                                          << "zezuz=other"
                                          << "u1"
                                          << "a"
                                          << "a" << false;
        QTest::newRow("flag in upper case") << "one"
                                            << "ZEZUZ=OMLOAD"
                                            << "u1"
                                            << "a"
                                            << "a" << false;
        QTest::newRow("redirect keeps flag") << "one"
                                             << "zezuz=omload&redirect=1"
                                             << "u1"
                                             << "a"
                                             << "a" << true;
        // The case names the full reply, so the empty texts show that a body sent with an error
        // status is not used.
        QTest::newRow("server error") << "full"
                                      << "status=500"
                                      << ""
                                      << ""
                                      << "" << false;
        QTest::newRow("unknown case") << "none"
                                      << ""
                                      << ""
                                      << ""
                                      << "" << false;
    }
    void channels()
    {
        QFETCH(QString, caseName);
        QFETCH(QString, options);
        QFETCH(QString, downUrl);
        QFETCH(QString, webCategory);
        QFETCH(QString, updateCategory);
        QFETCH(bool, isNeedInstall);

        DownloadUrlProcesser *p = ServiceSlot<DownloadUrlProcesser>::make();
        const QVariantList web = answerOf(p->getDownloadUrl(link(caseName, options)));
        QCOMPARE(web.size(), 9);
        QCOMPARE(web[0].toString(), downUrl);
        QCOMPARE(web[3].toString(), webCategory);
        QCOMPARE(web[8].toBool(), isNeedInstall);

        // Asked only after the first channel has answered. This channel's eight values have no
        // install flag, so that column is compared for the first one alone.
        const QVariantList update = answerOf(p->getDownloadUrl1(link(caseName, options)));
        QCOMPARE(update.size(), 8);
        QCOMPARE(update[0].toString(), downUrl);
        QCOMPARE(update[3].toString(), updateCategory);
    }

    // Pins the argument positions that `channels` leaves out; receivers depend on this order, with
    // the size at 7 just before the flag at 8.
    void fullReplyArguments()
    {
        DownloadUrlProcesser *p = ServiceSlot<DownloadUrlProcesser>::make();
        const QVariantList a = answerOf(p->getDownloadUrl(link(QStringLiteral("full"))));
        QCOMPARE(a.size(), 9);
        QCOMPARE(a[1].toString(), QStringLiteral("http://h/icon.png"));
        QCOMPARE(a[2].toString(), QStringLiteral("应用"));
        QCOMPARE(a[4].toString(), QStringLiteral("1.2"));
        QCOMPARE(a[5].toString(), QStringLiteral("Maker"));
        QCOMPARE(a[6].toString(), QStringLiteral("com.ex.app"));
        QCOMPARE(a[7].toFloat(), 12.5f);
    }

    void refusedPortAnswersEmpty()
    {
        // Listening without naming a port lets the system pick a free one. Closing the probe then
        // leaves a port where a connection is refused at once.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        DownloadUrlProcesser *p = ServiceSlot<DownloadUrlProcesser>::make();
        const QVariantList web =
            answerOf(p->getDownloadUrl(QStringLiteral("http://127.0.0.1:%1/link?zezuz=omload").arg(port)));
        QCOMPARE(web.size(), 9);
        QCOMPARE(web[0].toString(), QString());
        QCOMPARE(web[7].toFloat(), 0.f);
        // The flag is true even though no reply came, since it is taken from the address.
        QCOMPARE(web[8].toBool(), true);
    }

    void silentServerTimesOut()
    {
        DownloadUrlProcesser *p = ServiceSlot<DownloadUrlProcesser>::make();
        // Set before the request is made, and far shorter than the ten seconds `answerOf` waits,
        // so it is the service that ends the request and still answers with eight values.
        p->setTimeout(300);
        const QVariantList update =
            answerOf(p->getDownloadUrl1(link(QStringLiteral("full"), QStringLiteral("hang=1"))));
        QCOMPARE(update.size(), 8);
        QCOMPARE(update[0].toString(), QString());
    }

    void oversizedReplyIsRefused()
    {
        QByteArray huge = "<root><downUrl>u</downUrl><pad>";
        // The padding alone is over the limit, whatever the tags add. The reply is otherwise well
        // formed with a download address of `u`, so an empty answer can only come from its size.
        huge += QByteArray(DownloadUrlProcesser::MaxReplySize + 10, 'x');
        huge += "</pad></root>";
        bodies.insert(QStringLiteral("huge"), huge);
        DownloadUrlProcesser *p = ServiceSlot<DownloadUrlProcesser>::make();
        const QVariantList web = answerOf(p->getDownloadUrl(link(QStringLiteral("huge"))));
        QCOMPARE(web.size(), 9);
        QCOMPARE(web[0].toString(), QString());
    }

    // A reply's icon address reaches the rows (both channels) only when it is a web address:
    // the rows fetch what it names.
    void iconAddressFromOutside_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("kept");
        QTest::newRow("http") << "http://cdn.example/i.png"
                              << "http://cdn.example/i.png";
        // Spaces go from the ends and from the middle, and the address that is left is the one
        // kept.
        QTest::newRow("https, spaces removed") << " https://cdn.example/a b.png"
                                               << "https://cdn.example/ab.png";
        QTest::newRow("local file") << "file:///home/user/.ssh/id_rsa"
                                    << "";
        QTest::newRow("bare path") << "/etc/passwd"
                                   << "";
        QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo="
                              << "";
        QTest::newRow("ftp") << "ftp://tracker.example/p.png"
                             << "";
        QTest::newRow("qrc") << "qrc:/Images/app_icon.png"
                             << "";
        QTest::newRow("image provider") << "image://device/1"
                                        << "";
        QTest::newRow("script") << "javascript:alert(1)"
                                << "";
        // The scheme alone is not enough: with three slashes the host is empty, and the address is
        // dropped.
        QTest::newRow("no host") << "http:///p.png"
                                 << "";
    }
    void iconAddressFromOutside()
    {
        QFETCH(QString, icon);
        QFETCH(QString, kept);
        QString escaped = icon;
        // The ampersand has to be replaced first; otherwise the one in a fresh `&lt;` would be
        // escaped again and the reader would get different text.
        escaped.replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('<'), QLatin1String("&lt;"));
        bodies.insert(QStringLiteral("icon"),
                      "<root><downUrl>http://h/p.ipa</downUrl><iconUrl>" + escaped.toUtf8()
                          + "</iconUrl><name>n</name></root>");
        DownloadUrlProcesser *p = ServiceSlot<DownloadUrlProcesser>::make();
        const QVariantList web = answerOf(p->getDownloadUrl(link(QStringLiteral("icon"))));
        const QVariantList update = answerOf(p->getDownloadUrl1(link(QStringLiteral("icon"))));
        QCOMPARE(web.size(), 9);
        QCOMPARE(update.size(), 8);
        // A refused icon empties only its own field; the download address of the same reply still
        // arrives.
        QCOMPARE(web[0].toString(), QStringLiteral("http://h/p.ipa"));
        QCOMPARE(web[1].toString(), kept);
        QCOMPARE(update[1].toString(), kept);
    }

    // Answers come in finishing order, each to the request that asked, on its own channel's
    // signal: a store page's request never carries an update's answer, nor the reverse.
    void answersInFinishingOrderToTheirRequests()
    {
        DownloadUrlProcesser *p = ServiceSlot<DownloadUrlProcesser>::make();
        QStringList order;
        // Asked first but held back, so that finishing order differs from asking order.
        LinkRequest *slow = p->getDownloadUrl(link(QStringLiteral("one"), QStringLiteral("delay=400")));
        LinkRequest *fast = p->getDownloadUrl(link(QStringLiteral("two")));
        LinkRequest *update = p->getDownloadUrl1(link(QStringLiteral("one")));
        // Every request is connected to both signals, so an answer on the wrong channel would be
        // recorded as well, for example as `slow update u1`, and break the count of three.
        for (auto [request, name] : {std::pair{slow, "slow"}, std::pair{fast, "fast"}, std::pair{update, "update"}}) {
            const QString who = QString::fromLatin1(name);
            connect(request, &LinkRequest::downloadUrlParsed, this,
                    [&order, who](const QString &downUrl) { order << who + QStringLiteral(" page ") + downUrl; });
            connect(request, &LinkRequest::downloadUrlParsed1, this,
                    [&order, who](const QString &downUrl) { order << who + QStringLiteral(" update ") + downUrl; });
        }
        // Taken before any events run, while the request is certain to exist; it turns null when
        // the request is destroyed.
        QPointer<LinkRequest> slowGuard(slow);
        QTRY_VERIFY_WITH_TIMEOUT(order.contains(QStringLiteral("slow page u1")), 10000);
        // The delayed answer is expected last, so by now all three must be in, with nothing extra.
        // The order between `fast` and `update` is left open.
        QCOMPARE(order.size(), 3);
        QVERIFY(order.contains(QStringLiteral("update update u1")));
        QVERIFY(order.indexOf(QStringLiteral("fast page u2")) < order.indexOf(QStringLiteral("slow page u1")));
        // A request goes once it has answered.
        QTRY_VERIFY(slowGuard.isNull());
    }

    // No headers of its own beyond what the network stack adds, no cookies.
    void plainGet()
    {
        // The server is shared, so requests logged by earlier tests would otherwise count towards
        // the single one expected below.
        server->clearRequests();
        DownloadUrlProcesser *p = ServiceSlot<DownloadUrlProcesser>::make();
        QCOMPARE(answerOf(p->getDownloadUrl(link(QStringLiteral("two")))).size(), 9);
        const QList<StoreRequest> log = server->requests("GET", QStringLiteral("/link"));
        QCOMPARE(log.size(), 1);
        QVERIFY(!log[0].hasHeader("cookie"));
    }
};

// Runs without a GUI but still with an application object, whose event loop the network requests
// and waits need.
QTEST_GUILESS_MAIN(TestDownloadUrlProcesser)
#include "tst_downloadurlprocesser.moc"
