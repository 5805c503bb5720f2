/*
 * Feeds package descriptions to DownloadLinkHandler and checks what reaches its sink, which
 * questions it asks and whether it emits loadingEndRequested. FakeSink and FakeResolver take the
 * place of the download lists and the share-link lookup and record the calls they get, while
 * RecordingPresenter is given the answer to the questions and keeps the boxes. A test connects the
 * sink, and the resolver where it matters, before it calls handle(), then compares the records.
 * The address decoding in LinkDownload::packageUrl is also tested on its own, without a handler.
 */
#include "downloadlinkhandler.h"
#include "linkdownload.h"
#include "packagedescription.h"
#include "recordingpresenter.h"
#include "sharelinkresolver.h"
#include "storedownloadsink.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// The download list and downloaded list as plain lists.
struct FakeSink : StoreDownloadSink
{
    QSet<QString> tasks; // "indent|version"
    QSet<QString> downloaded; // "indent|version"
    // Makes removeDownloaded() report failure; the call is still recorded.
    bool refuseRemoval = false;
    // Holds removals and starts in the order they came, but not additions, which go to `added`. An
    // expected list of "removeTask com.ex.a|1.0", "start uuid-1" therefore also proves that the
    // old entry went before the new task started.
    QStringList calls;
    // One row per addTask(): url, name, icon, category, version, author, identifier, then "1" or
    // "0" for the install flag.
    QList<QStringList> added;
    // Lets a test call back into the handler while its first handle() is still on the stack.
    std::function<void()> onAdd;

    static QString key(const QString &i, const QString &v) { return i + '|' + v; }
    bool hasTask(const QString &i, const QString &v) const override { return tasks.contains(key(i, v)); }
    void removeTask(const QString &i, const QString &v) override
    {
        calls << "removeTask " + key(i, v);
        tasks.remove(key(i, v));
    }
    QString addTask(const QString &url, const PackageDescription &d, bool install) override
    {
        added << QStringList{url, d.name, d.icon, d.category, d.version, d.author, d.identifier, install ? "1" : "0"};
        tasks.insert(key(d.identifier, d.version));
        // Comes after the row and the key are stored, so a nested call already finds the same app
        // through hasTask().
        if (onAdd)
            onAdd();
        // The number is the count of additions so far, read after onAdd has run: the first task is
        // uuid-1 as long as the callback adds nothing itself.
        return QStringLiteral("uuid-%1").arg(added.size());
    }
    void startTask(const QString &uuid) override { calls << "start " + uuid; }
    bool containsDownloaded(const QString &i, const QString &v) const override
    {
        return downloaded.contains(key(i, v));
    }
    bool removeDownloaded(const QString &i, const QString &v) override
    {
        calls << "removeDownloaded " + key(i, v);
        return !refuseRemoval;
    }
};

// Share links are those on share.example; each resolves to what `answer` says.
struct FakeResolver : ShareLinkResolver
{
    QString answer;
    // Filled by resolve() and not by accepts(), so a link that was only looked at does not show up
    // here.
    QStringList asked;
    bool accepts(const QUrl &url) const override { return url.host() == QLatin1String("share.example"); }
    QString resolve(const QString &link) override
    {
        asked << link;
        return answer;
    }
};

// The default indent and version give the key "com.ex.a|1.0", the same one the duplicate tests put
// into the lists. A test that needs a second, different app has to pass another indent.
DownloadLinkInfo info(const QString &downUrl, const QString &indent = "com.ex.a", const QString &version = "1.0")
{
    DownloadLinkInfo i;
    i.downUrl = downUrl;
    i.name = "App";
    i.iconUrl = "http://s/i.png";
    i.category = "ga";
    i.version = version;
    i.auther = "Maker";
    i.indent = indent;
    return i;
}
}

class TestDownloadLinkHandler : public QObject
{
    Q_OBJECT

private slots:
    // Duplicate questions: which one is asked, what the answer does, whether loadingEnd follows.
    void duplicates_data()
    {
        QTest::addColumn<bool>("inTasks");
        QTest::addColumn<bool>("inDownloaded");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<QStringList>("calls");
        // One flag stands for two expectations: with OK there is one addition and one loadingEnd
        // signal, with Cancel neither.
        QTest::addColumn<bool>("added");

        const QString taskQ = "下载列表中已存在该应用。需要重新下载该应用么？";
        const QString doneQ = "已下载列表中已存在该应用。需要重新下载该应用么？";
        QTest::newRow("new app") << false << false << true << QStringList() << QStringList{"start uuid-1"} << true;
        // The app is in both lists, yet only the download list's question is expected and only
        // that list's entry is removed.
        QTest::newRow("in both lists, OK") << true << true << true << QStringList{taskQ}
                                           << QStringList{"removeTask com.ex.a|1.0", "start uuid-1"} << true;
        QTest::newRow("download list, Cancel")
            << true << false << false << QStringList{taskQ} << QStringList() << false;
        QTest::newRow("downloaded list, OK") << false << true << true << QStringList{doneQ}
                                             << QStringList{"removeDownloaded com.ex.a|1.0", "start uuid-1"} << true;
        QTest::newRow("downloaded list, Cancel")
            << false << true << false << QStringList{doneQ} << QStringList() << false;
    }
    void duplicates()
    {
        QFETCH(bool, inTasks);
        QFETCH(bool, inDownloaded);
        QFETCH(bool, answer);
        QFETCH(QStringList, questions);
        QFETCH(QStringList, calls);
        QFETCH(bool, added);

        RecordingPresenter presenter(answer);
        FakeSink sink;
        if (inTasks)
            sink.tasks.insert("com.ex.a|1.0");
        if (inDownloaded)
            sink.downloaded.insert("com.ex.a|1.0");
        DownloadLinkHandler handler;
        handler.setSink(&sink);
        // The spy must exist before handle() runs, because a signal emitted during the call would
        // otherwise be missed.
        QSignalSpy loadingEnd(&handler, &DownloadLinkHandler::loadingEndRequested);

        // The escapes also test decoding on the way to the sink: %E4%B8%AD becomes 中, %20 a space
        // and %E6%96%87 文. The true has to arrive as the "1" that ends the added row.
        handler.handle(info("http://s/p/%E4%B8%AD%20%E6%96%87.ipa"), true);

        QStringList asked;
        for (const auto &box : presenter.boxes) {
            QCOMPARE(box.title, QStringLiteral("下载"));
            QCOMPARE(box.style, 1);
            asked << box.content;
        }
        QCOMPARE(asked, questions);
        QCOMPARE(sink.calls, calls);
        QCOMPARE(sink.added.size(), added ? 1 : 0);
        QCOMPARE(loadingEnd.count(), added ? 1 : 0);
        if (added)
            QCOMPARE(
                sink.added[0],
                (QStringList{"http://s/p/中 文.ipa", "App", "http://s/i.png", "ga", "1.0", "Maker", "com.ex.a", "1"}));
    }

    // The answer is OK, but the sink will not give up the old record. The handler must then stop
    // before addTask(), or the app would be in both lists.
    void refusedRemovalAddsNothing()
    {
        RecordingPresenter presenter(true);
        FakeSink sink;
        sink.downloaded.insert("com.ex.a|1.0");
        sink.refuseRemoval = true;
        DownloadLinkHandler handler;
        handler.setSink(&sink);
        QSignalSpy loadingEnd(&handler, &DownloadLinkHandler::loadingEndRequested);
        handler.handle(info("http://s/p/a.ipa"), false);
        QVERIFY(sink.added.isEmpty());
        // The page's waiting display ends all the same.
        QCOMPARE(loadingEnd.count(), 1);
    }

    // Links that are not downloaded: nothing added, the page's waiting display still ends.
    void notDownloaded_data()
    {
        QTest::addColumn<QString>("downUrl");
        // Matters only for the share.example rows, since FakeResolver accepts no other host.
        QTest::addColumn<QString>("resolved");
        QTest::newRow("error from the store") << "http://s/x?error:gone"
                                              << "";
        QTest::newRow("error at the start") << "error: no such app"
                                            << "";
        QTest::newRow("empty (failed request)") << ""
                                                << "";
        QTest::newRow("share link not resolved") << "http://share.example/s/abc"
                                                 << "error: can't parse address";
        QTest::newRow("not a web address") << "file:///etc/passwd"
                                           << "";
        // The link itself is a web address and passes as one, so this row fails unless the
        // resolved address is checked as well.
        QTest::newRow("share link resolved to a local file") << "http://share.example/s/abc"
                                                             << "file:///etc/passwd";
    }
    void notDownloaded()
    {
        QFETCH(QString, downUrl);
        QFETCH(QString, resolved);
        RecordingPresenter presenter(true);
        FakeSink sink;
        // The descriptions in this test have an empty indent and version, which makes their key
        // "|". With that key listed, a handler that looked for duplicates before it turned the
        // link down would ask a question, and the check for no boxes would fail.
        sink.tasks.insert("|");
        DownloadLinkHandler handler;
        handler.setSink(&sink);
        FakeResolver resolver;
        resolver.answer = resolved;
        handler.setResolver(&resolver);
        QSignalSpy loadingEnd(&handler, &DownloadLinkHandler::loadingEndRequested);
        handler.handle(info(downUrl, QString(), QString()), false);
        QVERIFY(sink.added.isEmpty());
        QVERIFY(presenter.boxes.isEmpty());
        QCOMPARE(loadingEnd.count(), 1);
    }

    // The resolver decides which links are its own; the others are downloaded as they stand.
    void shareLinkGoesThroughResolver()
    {
        FakeSink sink;
        DownloadLinkHandler handler;
        handler.setSink(&sink);
        FakeResolver resolver;
        resolver.answer = QStringLiteral("http://files.example/real.ipa");
        handler.setResolver(&resolver);
        handler.handle(info("http://share.example/s/abc"), false);
        // The other indent keeps this from being a duplicate of the first app, whose task the sink
        // now holds. FakeResolver judges by host, so the path plays no part and the link must not
        // appear in `asked`.
        handler.handle(info("http://s/dbank/plain.ipa", "com.ex.b"), false);
        QCOMPARE(resolver.asked, QStringList{"http://share.example/s/abc"});
        QCOMPARE(sink.added.size(), 2);
        QCOMPARE(sink.added[0][0], QStringLiteral("http://files.example/real.ipa"));
        QCOMPARE(sink.added[1][0], QStringLiteral("http://s/dbank/plain.ipa"));
    }

    // Reserved escapes stay: they would change the path or query if decoded.
    void packageAddress_data()
    {
        QTest::addColumn<QString>("downUrl");
        QTest::addColumn<QString>("url");
        QTest::newRow("non-ASCII") << "http://s/p/%E4%B8%AD.ipa"
                                   << "http://s/p/中.ipa";
        QTest::newRow("escaped slash") << "http://s/p/a%2Fb.ipa"
                                       << "http://s/p/a%2Fb.ipa";
        QTest::newRow("escaped question mark") << "http://s/p/a%3Fb.ipa?x=1"
                                               << "http://s/p/a%3Fb.ipa?x=1";
        QTest::newRow("escaped hash") << "http://s/p/a%23b.ipa"
                                      << "http://s/p/a%23b.ipa";
        // Decoding %25 would leave "a%41.ipa", where %41 reads as an escape for "A" and names
        // another file.
        QTest::newRow("escaped percent") << "http://s/p/a%2541.ipa"
                                         << "http://s/p/a%2541.ipa";
    }
    void packageAddress()
    {
        QFETCH(QString, downUrl);
        const QUrl url = LinkDownload::packageUrl(downUrl);
        // QUrl's default text form shows non-ASCII escapes as letters but keeps %2F, %3F, %23 and
        // %25 escaped, so the expected strings can be compared directly.
        QTEST(url.toString(), "url");
    }

    // A description arriving while another waits in a question is handled after it, and then
    // sees the first one's task.
    void descriptionsAreSerialised()
    {
        // Cancel is the answer, so the second description leaves one box behind and no second
        // addition.
        RecordingPresenter presenter(false);
        FakeSink sink;
        DownloadLinkHandler handler;
        handler.setSink(&sink);
        // Without this flag, a nested description that did get added would run onAdd again and
        // recurse.
        bool reentered = false;
        sink.onAdd = [&] {
            if (!reentered) {
                reentered = true;
                handler.handle(info("http://s/p/a.ipa"), false); // same app again, from a nested loop
                // A failed comparison here only leaves the lambda, though the test is still marked
                // as failed.
                QCOMPARE(sink.added.size(), 1); // not handled inside the first
            }
        };
        handler.handle(info("http://s/p/a.ipa"), false);
        // No event-loop turn lies between the call and these checks, so the outer handle() must
        // have dealt with the waiting description before it returned.
        QCOMPARE(sink.added.size(), 1);
        QCOMPARE(presenter.boxes.size(), 1); // the second asked, and Cancel added nothing
        QCOMPARE(sink.calls, QStringList{"start uuid-1"});
    }
};

QTEST_GUILESS_MAIN(TestDownloadLinkHandler)
#include "tst_downloadlinkhandler.moc"
