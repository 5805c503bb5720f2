/*
 * Drives a real WebWidget and its web engine page against a local store server, with a fake
 * download sink in place of the program's own. The tests click links in the served pages, then
 * check what the server was asked, what reached the sink and what the widget reports as progress,
 * category and history. One window, widget and sink serve all tests and are made in initTestCase,
 * so state carries over from test to test unless a test resets it. Page loads and script answers
 * are asynchronous, so the helpers wait for them with a time limit.
 */
#include "downloadurlprocesser.h"
#include "localstoreserver.h"
#include "packagedescription.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "storecatalog.h"
#include "storedownloadsink.h"
#include "webcache.h"
#include "webwidget.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebEngineView>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {
// Records what the widget asks of it. Tasks are keyed "identifier|version", and addTask() does not
// enter them, so hasTask() is true only for what a test put in.
struct FakeSink : StoreDownloadSink
{
    QSet<QString> tasks;
    QList<QStringList> added;
    QStringList started;

    bool hasTask(const QString &i, const QString &v) const override { return tasks.contains(i + '|' + v); }
    void removeTask(const QString &i, const QString &v) override { tasks.remove(i + '|' + v); }
    QString addTask(const QString &url, const PackageDescription &d, bool install) override
    {
        // Tests read this by position: 0 is the address and 4 the install mark.
        added << QStringList{url, d.name, d.version, d.identifier, install ? "install" : ""};
        // Numbered by the length of the list, so after a test clears it the next task is "uuid-1"
        // again.
        return QStringLiteral("uuid-%1").arg(added.size());
    }
    void startTask(const QString &uuid) override { started << uuid; }
    bool containsDownloaded(const QString &, const QString &) const override { return false; }
    bool removeDownloaded(const QString &, const QString &) override { return true; }
};
}

class TestWebWidget : public QObject
{
    Q_OBJECT

    LocalStoreServer *server = nullptr;
    StoreCatalog *catalog = nullptr;
    QWidget *window = nullptr;
    WebWidget *web = nullptr;
    // The widget is given its address, so it has to outlive the widget, which cleanupTestCase()
    // takes care of by deleting the window first.
    FakeSink sink;

    // The script's answer, none when the page gave none in time.
    std::optional<QVariant> run(const QString &script)
    {
        // Shared with the callback, because the answer may still arrive after the wait has given
        // up and this function has returned.
        auto result = std::make_shared<std::optional<QVariant>>();
        web->view()->page()->runJavaScript(script, [result](const QVariant &v) { *result = v; });
        (void)QTest::qWaitFor([&] { return result->has_value(); }, 10000);
        return *result;
    }
    // No answer and an undefined result look the same here, and toInt() makes both 0. Use run()
    // where the difference matters.
    QVariant evaluate(const QString &script) { return run(script).value_or(QVariant()); }
    bool open(const QString &pathAndQuery)
    {
        // Set up before the navigation so that the signal cannot be missed. A load that finishes
        // with an error counts as not opened.
        QSignalSpy loaded(web->view()->page(), &QWebEnginePage::loadFinished);
        web->Navigate(server->url(pathAndQuery).toString());
        return loaded.wait(20000) && loaded.last().at(0).toBool();
    }
    // Clicks a link of the page and waits until the description its link request brings back
    // has been handled: `handled` says what that handling leaves behind.
    void clickAndWaitForDescription(const QString &id, const std::function<bool()> &handled)
    {
        evaluate(QStringLiteral("document.getElementById('%1').click()").arg(id));
        // A failed check leaves only this helper and not the calling test, so callers check the
        // outcome again.
        QVERIFY(QTest::qWaitFor(handled, 20000));
    }
    int loadingEndCount() { return evaluate(QStringLiteral("loadingEndCount")).toInt(); }

private slots:
    void initTestCase()
    {
        // The services are made before the widget is created.
        ServiceSlot<Settings>::make();
        ServiceSlot<DownloadUrlProcesser>::make();
        server = new LocalStoreServer(this);
        catalog = new StoreCatalog(server);
        QVERIFY(server->listen());
        // Has to be set after listen(), when the address is known, and before the widget is
        // created, since the widget opens its start page from this store without being told to
        // navigate.
        qputenv("TESSALY_STORE_URL", server->baseUrl().toString().toUtf8());
        window = new QWidget;
        window->resize(960, 600);
        web = new WebWidget(window);
        web->setDownloadSink(&sink);
        window->show();
        QSignalSpy loaded(web->view()->page(), &QWebEnginePage::loadFinished);
        QVERIFY(loaded.wait(30000));
        QVERIFY(server->requests("GET", QStringLiteral("/index.aspx")).size() >= 1);
        QCOMPARE(web->curCategory(), QStringLiteral("all"));
    }
    void cleanupTestCase()
    {
        // The window goes first, while the sink and the processer still exist.
        delete window;
        DownloadUrlProcesser::releaseInstance();
    }

    void layout()
    {
        // The widget starts at 175, 127 and takes the rest of the width, 960 - 175 = 785. Its
        // height of 442 leaves 600 - 127 - 442 = 31 below it.
        web->setParentSize(960, 600);
        QCOMPARE(web->geometry(), QRect(175, 127, 785, 442));
        // The change is relative and keeps the bottom edge in place: 127 + 442 and 133 + 436 are
        // both 569. The later call with -6 undoes it, and the view follows each time.
        web->adjustTopMargin(6);
        QCOMPARE(web->geometry(), QRect(175, 133, 785, 436));
        QCOMPARE(web->view()->size(), QSize(785, 436));
        web->adjustTopMargin(-6);
        QCOMPARE(web->view()->geometry(), QRect(0, 0, 785, 442));
    }

    void progress_data()
    {
        QTest::addColumn<int>("progress");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("expected"); // -2: unchanged, no signal
        // A progress of -1 means finished, whatever the maximum is.
        QTest::newRow("done") << -1 << 0 << 100;
        QTest::newRow("quarter") << 50 << 200 << 25;
        QTest::newRow("nothing yet") << 0 << 100 << -2;
        QTest::newRow("no maximum") << 30 << 0 << -2;
    }
    void progress()
    {
        QFETCH(int, progress);
        QFETCH(int, maximum);
        QFETCH(int, expected);
        // Sets a known value of 40 before the spy exists, so the signals counted belong to the row
        // alone and an ignored report shows as 40 afterwards.
        QMetaObject::invokeMethod(web, "handleProgressChange", Q_ARG(int, 40), Q_ARG(int, 100));
        QSignalSpy changed(web, &WebWidget::progressChanged);
        for (int i = 0; i < 2; ++i)
            QMetaObject::invokeMethod(web, "handleProgressChange", Q_ARG(int, progress), Q_ARG(int, maximum));
        QCOMPARE(changed.count(), expected == -2 ? 0 : 2); // the same value twice emits twice
        QCOMPARE(web->progress(), expected == -2 ? 40 : expected);
    }

    void percentEncode()
    {
        // Only the unreserved marks stay. The slash is encoded as well, and the Chinese character
        // becomes its three UTF-8 bytes.
        QCOMPARE(web->toPercentEncode(QStringLiteral("a b/中-._~")), QStringLiteral("a%20b%2F%E4%B8%AD-._~"));
    }

    void categoryAndHistory()
    {
        // Relies on the category still being "all" from initTestCase; the tests before this one
        // load no page. The first page clears it, which is the one signal, and the second has none
        // either, so the count stays at 1.
        QSignalSpy category(web, &WebWidget::curCategoryChanged);
        QVERIFY(open(QStringLiteral("/pages/markers.html")));
        QCOMPARE(web->curCategory(), QString());
        QCOMPARE(category.count(), 1);
        QVERIFY(open(QStringLiteral("/UserFeedback.aspx")));
        QCOMPARE(category.count(), 1);
        QVERIFY(open(QStringLiteral("/AppByCategory.aspx?category=games")));
        QCOMPARE(web->curCategory(), QStringLiteral("games"));
        QVERIFY(web->enableBackward());
        QVERIFY(!web->enableForward());

        const QStringList before = web->cache()->urls();
        QSignalSpy loaded(web->view()->page(), &QWebEnginePage::loadFinished);
        web->Backward();
        QVERIFY(loaded.wait(20000));
        QVERIFY(web->enableForward());
        QCOMPARE(web->cache()->urls(), before); // the move itself is not recorded
        QCOMPARE(web->view()->url().path(), QStringLiteral("/UserFeedback.aspx"));
        // The oper item in the address marks this load as a move, which is how it stays out of the
        // history.
        QCOMPARE(QUrlQuery(web->view()->url()).queryItemValue("oper"), QStringLiteral("back"));
    }

    // A marked link becomes a download; the page stays and its loadingEnd runs once.
    void markerLinks_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("install");
        // The columns are the id of the link on the page, the exact request the server must see,
        // and the install mark the sink must receive.
        QTest::newRow("two markers") << "double"
                                     << "/DownloadLink.aspx?id=1003"
                                     << "";
        QTest::newRow("install at once") << "install"
                                         << "/DownloadLink.aspx?id=1007&zezuz=omload"
                                         << "install";
        QTest::newRow("new window") << "blank"
                                    << "/DownloadLink.aspx?id=1006"
                                    << "";
    }
    void markerLinks()
    {
        QFETCH(QString, element);
        QFETCH(QString, request);
        QFETCH(QString, install);
        QVERIFY(open(QStringLiteral("/pages/markers.html")));
        const QUrl page = web->view()->url();
        const QStringList history = web->cache()->urls();
        // Empties the server's list so that the count below covers this click alone. Clearing the
        // sink also makes the new task "uuid-1".
        server->clearRequests();
        sink.added.clear();

        clickAndWaitForDescription(element, [&] { return !sink.added.isEmpty(); });
        QCOMPARE(sink.added.size(), 1);
        QCOMPARE(sink.added[0][4], install);
        QVERIFY(sink.added[0][0].contains(QLatin1String("/packages/")));
        QCOMPARE(sink.started.last(), QStringLiteral("uuid-1"));
        const QList<StoreRequest> asked = server->requests("GET", QStringLiteral("/DownloadLink.aspx"));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(QString::fromLatin1(asked[0].target), request);
        // Retried, because the call into the page may come after the task has been added.
        QTRY_COMPARE_WITH_TIMEOUT(loadingEndCount(), 1, 10000);
        QCOMPARE(web->view()->url(), page);
        QCOMPARE(web->cache()->urls(), history);
    }

    // The marker is matched with its case, so this link loads as an ordinary page.
    void upperCaseMarkerIsANavigation()
    {
        QVERIFY(open(QStringLiteral("/pages/markers.html")));
        QSignalSpy loaded(web->view()->page(), &QWebEnginePage::loadFinished);
        evaluate(QStringLiteral("document.getElementById('upper').click()"));
        QVERIFY(loaded.wait(20000));
        QCOMPARE(web->view()->url().path(), QStringLiteral("/DownloadLink.aspx"));
    }

    void cancelledReplaceAddsNothing()
    {
        RecordingPresenter presenter(false);
        QVERIFY(open(QStringLiteral("/pages/markers.html")));
        const StoreApp *app = catalog->app(QStringLiteral("1001"));
        QVERIFY(app);
        // Makes hasTask() true for the app behind the "query" link, which is what brings up the
        // question. The key must have the form that FakeSink builds.
        sink.tasks.insert(app->bundleId + '|' + app->version);
        sink.added.clear();
        clickAndWaitForDescription(QStringLiteral("query"), [&] { return !presenter.boxes.isEmpty(); });
        QCOMPARE(presenter.boxes.size(), 1);
        QVERIFY(sink.added.isEmpty());
        // With the question declined, the page is not told that loading has ended.
        QCOMPARE(loadingEndCount(), 0);
    }

    void errorLinkEndsTheWait()
    {
        RecordingPresenter presenter(true);
        QVERIFY(open(QStringLiteral("/pages/markers.html")));
        sink.added.clear();
        // Called directly, without a click, with an id that brings back no usable description. The
        // page must still be told once, with no task added and no box shown.
        web->parseDownloadUrl(server->url(QStringLiteral("/DownloadLink.aspx?id=9999")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(loadingEndCount(), 1, 20000);
        QVERIFY(sink.added.isEmpty());
        QVERIFY(presenter.boxes.isEmpty());
    }

    // The loading bar shows while progress is below 100: from the start of a page load, also
    // before its first byte, and never for a download link; every way a load ends leaves 100.
    void loadingBar_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("shows");
        QTest::newRow("stalled page") << "stall" << true;
        QTest::newRow("stopped") << "stop" << true;
        QTest::newRow("connection refused") << "refused" << true;
        QTest::newRow("not found") << "404" << true;
        QTest::newRow("download link") << "link" << false;
        QTest::newRow("download link in a path") << "pathlink" << false;
    }
    void loadingBar()
    {
        QFETCH(QString, how);
        QFETCH(bool, shows);
        QVERIFY(open(QStringLiteral("/pages/markers.html")));
        QCOMPARE(web->progress(), 100);
        // Collects each value as it is signalled, so that a brief drop below 100 is seen even if
        // the bar is full again by the end.
        QList<int> seen;
        const auto recording = connect(web, &WebWidget::progressChanged, this, [&] { seen << web->progress(); });
        QSignalSpy finished(web->view()->page(), &QWebEnginePage::loadFinished);
        const QString holdId = QStringLiteral("bar-") + how;
        // Runs on every way out, including a failed check. The connection must go because its
        // handler refers to a local list, and a held request must not stay open into the next row.
        const auto cleanUp = qScopeGuard([&] {
            disconnect(recording);
            server->release(holdId);
        });

        if (how == QLatin1String("stall") || how == QLatin1String("stop")) {
            // The hold item makes the server keep the request without answering. This signal tells
            // that the request has arrived, so the progress check below falls in the silence
            // before the first byte.
            QSignalSpy held(server, &LocalStoreServer::requestHeld);
            web->Navigate(server->url(QStringLiteral("/index.aspx?category=all&hold=") + holdId).toString());
            QVERIFY(held.wait(20000));
            QVERIFY(web->progress() < 100); // nothing of the page has arrived yet
            QCOMPARE(finished.count(), 0);
            if (how == QLatin1String("stop"))
                web->Stop();
            else
                server->release(holdId);
        } else if (how == QLatin1String("refused")) {
            // Listening briefly and closing again yields a port on which nothing answers, so the
            // connection is refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            web->Navigate(QStringLiteral("http://127.0.0.1:%1/index.aspx?category=all").arg(port));
        } else if (how == QLatin1String("404")) {
            web->Navigate(server->url(QStringLiteral("/index.aspx?category=all&status=404")).toString());
        } else {
            const QString element = how == QLatin1String("link") ? QStringLiteral("double") : QStringLiteral("path");
            sink.added.clear();
            clickAndWaitForDescription(element, [&] { return !sink.added.isEmpty(); });
            QCOMPARE(sink.added.size(), 1);
        }
        // The load may have ended already during the steps above, and wait() would then wait for
        // another signal, so the count is looked at first.
        QVERIFY(finished.count() > 0 || finished.wait(20000));
        // Only the stalled page that was released loads successfully. The stopped, refused and
        // missing pages report failure, and so do the download links, whose navigation is not
        // carried out.
        QCOMPARE(finished.last().at(0).toBool(), how == QLatin1String("stall"));
        QCOMPARE(web->progress(), 100);
        // A later report of the same page must not bring the bar back. The engine has passed on
        // what the page told it before a script's answer from the page.
        QVERIFY2(run(QStringLiteral("0")), "the page did not answer a script");
        QCOMPARE(web->progress(), 100);
        // The two link rows must never have gone below 100; every other row must have done so at
        // least once.
        QCOMPARE(std::any_of(seen.cbegin(), seen.cend(), [](int p) { return p < 100; }), shows);
        if (!shows)
            QCOMPARE(web->view()->url().path(), QStringLiteral("/pages/markers.html"));
    }
};

// Widgets need a full QApplication, which this macro creates, unlike the guiless one.
QTEST_MAIN(TestWebWidget)
#include "tst_webwidget.moc"
