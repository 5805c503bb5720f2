/*
 * Talks to a local store server over HTTP and checks the pages, XML replies, feeds, icons and
 * packages its catalogue answers with. init() gives each test a new server and catalogue, send()
 * turns one request into a plain Answer, and rootChildren() or items() turns an XML body into maps
 * to compare. Where it can, a test takes the expected value from the catalogue itself. Requests
 * the server recorded are checked too, so the order in which a test sends them matters.
 */
#include "localstoreserver.h"
#include "storecatalog.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {
struct Answer
{
    // Stays 0 when no HTTP status arrived, whether send() timed out or the connection failed, so a
    // comparison with 200 fails in both cases.
    int status = 0;
    QByteArray body;
    QByteArray type;
};

// The children of the root element as name → text (later values win), and their names in order.
QMap<QString, QString> rootChildren(const QByteArray &xml, QStringList *order = nullptr, QString *root = nullptr)
{
    QMap<QString, QString> out;
    QXmlStreamReader reader(xml);
    // A body without a root element leaves the map empty and *root untouched. The "empty" row of
    // linkReplyVariants relies on this: it expects an empty root name.
    if (!reader.readNextStartElement())
        return out;
    if (root)
        *root = reader.name().toString();
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        // The child has to be read to its end tag here, or the next readNextStartElement() would
        // step into it. Text of nested elements is included, because by default a nested element
        // is an error that would end the loop.
        out.insert(name, reader.readElementText(QXmlStreamReader::IncludeChildElements));
        // The list keeps repeated names, which the map merges into one entry.
        if (order)
            order->append(name);
    }
    return out;
}
}

class TestStoreCatalog : public QObject
{
    Q_OBJECT
    LocalStoreServer *server = nullptr;
    // Made on the server in init() and not deleted by this class. The pointer is replaced before
    // each test, so nothing may hold on to it across tests.
    StoreCatalog *catalog = nullptr;
    QNetworkAccessManager manager;

    // Waits up to ten seconds for the reply. wait() runs an event loop, without which the request
    // would make no progress, and a timeout returns the default Answer.
    Answer send(const QString &pathAndQuery, const QByteArray &postBody = QByteArray(), bool post = false)
    {
        QNetworkRequest request(server->url(pathAndQuery));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply *reply = post ? manager.post(request, postBody) : manager.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(10000))
            return {};
        // The values fill the members in their declared order: status, body, type. All three are
        // copied out before the reply is handed over for deletion.
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                      reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
        reply->deleteLater();
        return answer;
    }
    // Items of a feed: one map of child texts per item element.
    QList<QMap<QString, QString>> items(const QByteArray &xml, const QString &itemName)
    {
        QList<QMap<QString, QString>> out;
        QXmlStreamReader reader(xml);
        while (reader.readNextStartElement()) {
            // An element of another name is entered, not skipped, which is how the root leads to
            // its items. The first end tag met outside an item ends the loop, so items have to
            // follow one another directly inside the element that holds them.
            if (reader.name() != itemName)
                continue;
            QMap<QString, QString> item;
            // Unlike in rootChildren(), a child with elements of its own is a parse error here,
            // and reading stops there.
            while (reader.readNextStartElement())
                item.insert(reader.name().toString(), reader.readElementText());
            out.append(item);
        }
        return out;
    }

private slots:
    void init()
    {
        server = new LocalStoreServer;
        // Attached before listen(), so the catalogue is in place for the first request.
        catalog = new StoreCatalog(server);
        QVERIFY(server->listen());
    }
    void cleanup() { delete server; }

    void storePagesCarryMarkedLinks_data()
    {
        // The apps column is the number of marked download links expected in the page, counted per
        // link: an app linked twice would count twice.
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("apps");
        QTest::newRow("home") << QStringLiteral("/index.aspx?category=all") << 24;
        QTest::newRow("category") << QStringLiteral("/AppByCategory.aspx?subcategroy=utilities&category=soft.utilities")
                                  << 4;
        QTest::newRow("all games") << QStringLiteral("/AppByCategory.aspx?subcategroy=games&category=games.all") << 12;
        QTest::newRow("search") << QStringLiteral("/SearchResult.aspx?SearchKey=%E7%A4%BA%E4%BE%8B&category=all") << 6;
        QTest::newRow("detail") << QStringLiteral("/Detail.aspx?id=1002&category=games.puzzlegames") << 1;
    }
    void storePagesCarryMarkedLinks()
    {
        QFETCH(QString, address);
        QFETCH(int, apps);
        const Answer page = send(address);
        QCOMPARE(page.status, 200);
        QVERIFY(page.type.startsWith("text/html"));
        const QString text = QString::fromUtf8(page.body);
        QVERIFY(text.contains(QLatin1String("function loadingEnd()")));
        // The dot, question mark and star are escaped to match literally. In the detail page for
        // 1002 the one match is href="/DownloadLink.aspx?id=1002:mavik*". The second marker,
        // counted below, has to appear equally often.
        QCOMPARE(text.count(QRegularExpression(QStringLiteral("href=\"/DownloadLink\\.aspx\\?id=\\d+:mavik\\*\""))),
                 apps);
        QCOMPARE(text.count(QLatin1String("zezuz=omload:mavik*")), apps);
    }

    // Link replies name the category as the store shows it to people, on both channels.
    void linkReplyCategoryIsTheDisplayName_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("category");
        QTest::newRow("software") << QStringLiteral("/DownloadLink.aspx?id=1001") << QStringLiteral("软件");
        QTest::newRow("games") << QStringLiteral("/DownloadLink.aspx?id=1002") << QStringLiteral("游戏");
        QTest::newRow("update, games") << QStringLiteral("/DirectDownload.aspx?id=1006&client=pc")
                                       << QStringLiteral("游戏");
        QTest::newRow("update, software")
            << QStringLiteral("/DirectDownload.aspx?id=1004&client=pc") << QStringLiteral("软件");
    }
    void linkReplyCategoryIsTheDisplayName()
    {
        QFETCH(QString, address);
        QFETCH(QString, category);
        const Answer reply = send(address);
        QCOMPARE(reply.status, 200);
        QCOMPARE(rootChildren(reply.body).value(QStringLiteral("category")), category);
    }

    // Follows one link reply through: the names and order of its children, their values against
    // the catalogue, then the package behind downUrl, first whole and then in part.
    void linkReplyHasTheEightChildren()
    {
        QStringList order;
        QString root;
        const Answer reply = send(QStringLiteral("/DownloadLink.aspx?id=1004"));
        QCOMPARE(reply.status, 200);
        const QMap<QString, QString> values = rootChildren(reply.body, &order, &root);
        QCOMPARE(root, QStringLiteral("root"));
        // Comparing the ordered list catches a child that is missing, added, repeated or moved.
        // The map alone would hide a repeat or a change of order.
        QCOMPARE(order,
                 (QStringList{"downUrl", "iconUrl", "name", "category", "size", "version", "company", "bundleID"}));
        const StoreApp *app = catalog->app(QStringLiteral("1004"));
        QVERIFY(app);
        QCOMPARE(values.value("downUrl"),
                 server->url(QStringLiteral("/packages/")).toString()
                     + QString::fromLatin1(QUrl::toPercentEncoding(app->fileName)));
        QCOMPARE(values.value("name"), app->name);
        QCOMPARE(values.value("bundleID"), app->bundleId);
        QCOMPARE(values.value("company"), app->company);
        // toFloat() gives 0 for text that is not a plain number, so this also fails for a size
        // with a unit after it.
        QVERIFY(values.value("size").toFloat() > 0);

        // The package it names is served whole, with its size on HEAD and with ranges.
        const QByteArray package = catalog->packageBytes(QStringLiteral("1004"));
        // The four bytes are the signature of a local file header, with which a ZIP archive that
        // has entries normally begins.
        QVERIFY(package.startsWith("PK\x03\x04"));
        const QUrl url(values.value("downUrl"));
        // send() adds the server's base itself, so only the path is passed. FullyEncoded keeps the
        // percent escapes of the file name, which the default form may decode.
        const Answer got = send(url.path(QUrl::FullyEncoded));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, package);
        QNetworkRequest ranged(url);
        // Both ends of a range are inclusive, so 100-199 is 100 bytes, the same as mid(100, 100)
        // below. The capital B needs a server that does not insist on a lower-case unit. send()
        // has no way to set this header, hence the direct use of the manager.
        ranged.setRawHeader("Range", "Bytes=100-199");
        QNetworkReply *part = manager.get(ranged);
        QSignalSpy done(part, &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(part->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
        QCOMPARE(part->readAll(), package.mid(100, 100));
        delete part;
    }

    void linkReplyVariants_data()
    {
        // Each row gives the query, the expected root name and one child to check. An empty check
        // leaves only the status and the root name to compare.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("check"); // child=value that must hold
        QTest::newRow("not root") << QStringLiteral("id=1001&variant=notroot") << QStringLiteral("result") << QString();
        QTest::newRow("empty") << QStringLiteral("id=1001&variant=empty") << QString() << QString();
        // The map keeps the last of several children with the same name, so the version expected
        // here is that of the later one.
        QTest::newRow("duplicate") << QStringLiteral("id=1001&variant=duplicate") << QStringLiteral("root")
                                   << QStringLiteral("version=1.1.0.1");
        QTest::newRow("error") << QStringLiteral("id=1001&variant=error") << QStringLiteral("root")
                               << QStringLiteral("downUrl=error: the package is not available");
        // An app the catalogue does not know still gets status 200 and a normal root; the failure
        // is told only in the text of downUrl.
        QTest::newRow("unknown app") << QStringLiteral("id=1") << QStringLiteral("root")
                                     << QStringLiteral("downUrl=error: no such app");
        QTest::newRow("nested") << QStringLiteral("id=1001&variant=nested") << QStringLiteral("root")
                                << QStringLiteral("extra=nested");
        QTest::newRow("update channel") << QStringLiteral("id=1002&client=pc") << QStringLiteral("root")
                                        << QStringLiteral("bundleID=com.varnel.sample2");
    }
    void linkReplyVariants()
    {
        QFETCH(QString, query);
        QFETCH(QString, root);
        QFETCH(QString, check);
        // The query decides the endpoint: client=pc goes to the update channel, everything else to
        // the ordinary link page.
        const QString path = query.contains(QLatin1String("client=pc")) ? QStringLiteral("/DirectDownload.aspx?")
                                                                        : QStringLiteral("/DownloadLink.aspx?");
        const Answer reply = send(path + query);
        QCOMPARE(reply.status, 200);
        QString actualRoot;
        const QMap<QString, QString> values = rootChildren(reply.body, nullptr, &actualRoot);
        QCOMPARE(actualRoot, root);
        if (!check.isEmpty())
            QCOMPARE(values.value(check.section(QLatin1Char('='), 0, 0)).trimmed(), check.section(QLatin1Char('='), 1));
    }

    void iconUrlWithSpaces()
    {
        const QMap<QString, QString> values =
            rootChildren(send(QStringLiteral("/DownloadLink.aspx?id=1003&variant=spaces")).body);
        const QString icon = values.value("iconUrl");
        QVERIFY(icon.count(QLatin1Char(' ')) >= 3);
        // With the spaces removed the address has to work. section() from field 3 drops the
        // scheme, the empty field between the two slashes and the host, leaving "icons/…", to
        // which the leading slash is given back.
        QCOMPARE(
            send(QString(icon).remove(QLatin1Char(' ')).section(QLatin1Char('/'), 3).prepend(QLatin1Char('/'))).type,
            QByteArray("image/png"));
    }

    void updateCheck()
    {
        // A copy, so the catalogue's own entry 1005 stays as it is. Fields not set below, such as
        // the name, are those of 1005.
        StoreApp newer = *catalog->app(QStringLiteral("1005"));
        newer.id = QStringLiteral("2005");
        newer.bundleId = QStringLiteral("com.example.newer");
        newer.version = QStringLiteral("2.0");
        catalog->addApp(newer);
        // Three ids are sent, separated by semicolons with one at the end. The unknown one gets no
        // item and no error, which leaves two items in the order asked for.
        const Answer reply = send(QStringLiteral("/api/UpgradeAppList.aspx"),
                                  "BundleId=com.example.newer;com.unknown;com.varnel.sample7;", true);
        QCOMPARE(reply.status, 200);
        const auto list = items(reply.body, QStringLiteral("AppItem"));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].value("BundleID"), QStringLiteral("com.example.newer"));
        QCOMPARE(list[0].value("Version"), QStringLiteral("2.0"));
        QCOMPARE(list[0].value("ID"), QStringLiteral("2005"));
        QCOMPARE(list[1].value("BundleID"), QStringLiteral("com.varnel.sample7"));
        QVERIFY(reply.body.contains("<Result>"));
        QCOMPARE(
            items(send(QStringLiteral("/api/UpgradeAppList.aspx"), "BundleId=", true).body, QStringLiteral("AppItem"))
                .size(),
            0);
        // The server records the body as it was sent, even when it names no app.
        QCOMPARE(server->requests("POST").last().body, QByteArray("BundleId="));
    }

    void feeds()
    {
        const auto apps = items(send(QStringLiteral("/API/ZEZuzRecommend.aspx")).body, QStringLiteral("AppItem"));
        QCOMPARE(apps.size(), 24);
        // QMap::keys() is sorted, so this list is alphabetical. It pins which children an item
        // has, not their order in the feed.
        QCOMPARE(apps.first().keys(),
                 (QStringList{"CategoryEnglishName", "ChineseDescription", "DownloadUrl", "ID", "IconUrl", "ModifiTime",
                              "Name", "Size", "Version"}));
        QVERIFY(apps.first().value("DownloadUrl").contains(QLatin1String("/DownloadLink.aspx?id=1001")));
        QCOMPARE(
            items(send(QStringLiteral("/API/ZEZuzRecommend.aspx?count=10")).body, QStringLiteral("AppItem")).size(),
            10);

        const auto reviews =
            items(send(QStringLiteral("/API/ZEZuzReview.aspx?count=3")).body, QStringLiteral("Review"));
        QCOMPARE(reviews.size(), 3);
        QCOMPARE(reviews.first().keys(), (QStringList{"Title", "URL"}));
        // Only the path is requested, through send(), so the article is fetched from this test's
        // server whatever host the feed names.
        const QUrl article(reviews.first().value("URL"));
        QCOMPARE(send(article.path()).status, 200);
        QCOMPARE(send(QStringLiteral("/news/view-34.html")).status, 200);
    }

    void clientVersionAndUpdater()
    {
        // Set before the request, as the reply is expected to carry this version. The updater's
        // address is then taken from the same reply and followed.
        catalog->setClientVersion(QStringLiteral("1.0.1.0"));
        const QByteArray xml = send(QStringLiteral("/api/pcwebversion.aspx")).body;
        const auto versions = items(xml, QStringLiteral("version"));
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions.first().value("name"), QStringLiteral("1.0.1.0"));
        const QUrl updater(versions.first().value("url"));
        QCOMPARE(updater.path(), QStringLiteral("/ZEZuzUpdate/Upgrade.exe"));
        QCOMPARE(send(updater.path()).body, StoreCatalog::updaterBytes());
    }

    void statistics()
    {
        QCOMPARE(send(QStringLiteral("/API/UserInfo.ashx"), "PC_Mac=00:11&PC_OSVersion=Linux", true).status, 200);
        QCOMPARE(send(QStringLiteral("/API/TimeLog.ashx"), "client=pc&startTime=1", true).status, 200);
        // A GET is refused with 405. It is also left out of the list below, which asks for POST
        // only, so two requests remain of the three sent.
        QCOMPARE(send(QStringLiteral("/API/TimeLog.ashx")).status, 405);
        const QList<StoreRequest> posts = server->requests("POST", QStringLiteral("/API/"));
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts[0].body, QByteArray("PC_Mac=00:11&PC_OSVersion=Linux"));
        QCOMPARE(posts[0].header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(posts[1].path, QStringLiteral("/API/TimeLog.ashx"));
    }

    // Each app has an icon of its own, the same from every store: a light glyph on a coloured,
    // rounded tile.
    void appIcons()
    {
        const Answer first = send(QStringLiteral("/icons/1001.png"));
        QCOMPARE(first.status, 200);
        QCOMPARE(first.type, QByteArray("image/png"));
        const QImage icon = QImage::fromData(first.body, "PNG").convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(icon.size(), QSize(57, 57));
        // The corner pixel is fully transparent because the tile is rounded. The pixel at (28, 2),
        // in the middle column just under the top edge, has to be opaque and clearly coloured, not
        // grey.
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        const QColor edge = QColor::fromRgba(icon.pixel(28, 2));
        QCOMPARE(edge.alpha(), 255);
        QVERIFY2(edge.hsvSaturation() > 60, qPrintable(edge.name()));
        int light = 0;
        // Looks at the middle 29 by 29 pixels, 841 in all. A pixel counts as light when red, green
        // and blue are all above 220, and more than 100 such pixels are taken as a glyph.
        for (int y = 14; y < 43; ++y) {
            for (int x = 14; x < 43; ++x) {
                const QRgb p = icon.pixel(x, y);
                light += qRed(p) > 220 && qGreen(p) > 220 && qBlue(p) > 220;
            }
        }
        QVERIFY2(light > 100, "a light glyph in the middle");

        // Equal images fall together in the set, so its size matches the number of apps only if no
        // two icons are the same.
        QSet<QByteArray> icons;
        for (const StoreApp &app : catalog->apps())
            icons.insert(send(QStringLiteral("/icons/%1.png").arg(app.id)).body);
        QCOMPARE(icons.size(), catalog->apps().size());

        // send() uses the member, so the second server takes its place for a while. The first is
        // put back before the images are compared, and cleanup() then deletes that one.
        LocalStoreServer *mine = server;
        server = new LocalStoreServer;
        new StoreCatalog(server);
        QVERIFY(server->listen());
        const QByteArray again = send(QStringLiteral("/icons/1001.png")).body;
        QCOMPARE(send(QStringLiteral("/icons/999.png")).status, 404);
        delete server;
        server = mine;
        QCOMPARE(again, first.body);
    }

    void misbehavioursApplyToEveryEndpoint()
    {
        QCOMPARE(send(QStringLiteral("/DownloadLink.aspx?id=1001&status=500")).status, 500);
        // Delayed: the same endpoint asked after it, without the delay, is answered first.
        QSignalSpy received(server, &LocalStoreServer::requestReceived);
        // Held by a unique_ptr so that it is also deleted when a check below fails and returns
        // early.
        std::unique_ptr<QNetworkReply> late(
            manager.get(QNetworkRequest(server->url(QStringLiteral("/API/ZEZuzReview.aspx?delay=600000")))));
        // Waits until the server has the delayed request. Only then does an answer to the next one
        // show that the delay does not hold up others.
        QVERIFY(received.wait(10000));
        QCOMPARE(send(QStringLiteral("/API/ZEZuzReview.aspx")).status, 200);
        QVERIFY(!late->isFinished());
        // Ends the ten-minute request before cleanup() deletes the server under it.
        late->abort();
    }

    void markerPage()
    {
        const QString text = QString::fromUtf8(send(QStringLiteral("/pages/markers.html")).body);
        // Covers a marker written twice in a row and, below, one in capitals.
        QVERIFY(text.contains(QLatin1String(":mavik*:mavik*")));
        QVERIFY(text.contains(QLatin1String(":MAVIK*")));
        QVERIFY(text.contains(QLatin1String("target=\"_blank\"")));
        QVERIFY(text.contains(QLatin1String("function loadingEnd()")));
    }
};

// A core application without a GUI is enough, as QImage needs no window system. The .moc include
// has to follow, because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestStoreCatalog)
#include "tst_storecatalog.moc"
