// The batch installer document on the recording fakes: the selected package's details, the
// three states of the bottom area, the pills that follow the installing package, the countdown,
// and that every way out empties the install list before the window goes.

#include "documentharness.h"
#include "finditem.h"
#include "qmlwarnings.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The document comes from Qt resources compiled into the test program. If it can't be loaded,
// open() returns null and each test stops at its QVERIFY(h).
const QUrl multiInstaller(QStringLiteral("qrc:/qml/Quillon_Desk/MultiInstaller.qml"));

// Builds one row of the install list as a map from role name to value. The defaults describe a
// waiting game of 1.5 million bytes, so a test names only the values it checks. There is no "icon"
// key; iconFromALocalFile() adds its own.
QVariantMap package(const QString &name, qint64 size = 1500000, const QString &category = QStringLiteral("Games"),
                    int status = 0, int progress = 0)
{
    // Version, firmware and platform are fixed here, and details() compares "2.1" and "iPhone
    // iPad" literally, so a change here must be made there too.
    return {{"ipaName", name},  {"ipaStatus", status},  {"ipaProgress", progress}, {"size", size},
            {"version", "2.1"}, {"category", category}, {"miniOS", "5.0"},         {"platform", "iPhone iPad"}};
}

// Reads the text an item holds now. A missing item gives a non-empty placeholder with its name, so
// both comparisons and isEmpty() checks fail with a readable message instead of a null pointer.
QString text(DocumentHarness &h, const char *objectName)
{
    QQuickItem *item = h.item(QLatin1String(objectName));
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(objectName));
}

// isVisible() is the effective visibility in Qt Quick: an item inside a hidden parent counts as
// hidden. A missing item also gives false, so a negated check holds for a name that doesn't exist.
bool shown(DocumentHarness &h, const char *objectName)
{
    QQuickItem *item = h.item(QLatin1String(objectName));
    return item && item->isVisible();
}

// The countdown's timer, after checking that it ticks every second: held still from then on, so
// that the test gives each tick itself (tick) and no tick of the clock comes between.
QObject *heldCountdown(DocumentHarness &h)
{
    // A QML Timer is a plain object and not a visual item, so it is looked up with findChild() and
    // not with h.item().
    auto *timer = h.root()->findChild<QObject *>(QStringLiteral("countdownTimer"));
    if (!timer || timer->property("interval").toInt() != 1000 || !timer->property("repeat").toBool())
        return nullptr;
    // A day is 86,400,000 ms, which fits an int. Only the interval changes: "running" still tells
    // what the document itself decided, which the tests rely on.
    timer->setProperty("interval", 24 * 3600 * 1000);
    return timer;
}

// Gives the countdown one tick by hand. A stopped timer gets none and the result is false, so a
// QVERIFY around it also proves that the countdown was still running.
bool tick(QObject *timer)
{
    // Emitting the timer's own signal runs the document's handler within this call, so the new
    // text can be compared on the very next line.
    return timer->property("running").toBool() && QMetaObject::invokeMethod(timer, "triggered");
}
}

// Each test opens a fresh document on its own fakes, drives it by clicks and by setting properties
// of the fakes, then reads the items by object name and the recorded calls from the log. The main
// lever is curInstallIndex: 0 or more is the row being installed, -1 means that the queue has run
// dry. Most effects are checked at once, because bindings update within the property change; list
// rows, pills and the timed quit are waited for.
class TestInstallerView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The caller owns the harness, and with it the fakes and the document, so references and item
    // pointers taken from it are valid only while the returned pointer lives.
    std::unique_ptr<DocumentHarness> open(const QList<QVariantMap> &rows, bool connected = true)
    {
        auto h = std::make_unique<DocumentHarness>();
        // Rows and connection are set before load(), so the document's first evaluation already
        // sees them and a test starts in the state it asked for.
        h->fakes.ipaInstallInfoModel.setRows(rows);
        h->fakes.mobileDeviceManager.setProperty("isDevConnected", connected);
        if (!h->load(multiInstaller))
            return nullptr;
        return h;
    }

    // Searching from a given row or pill keeps names that repeat in each of them, such as
    // progressStatus, from matching another one.
    static QQuickItem *find(QQuickItem *from, const QString &name) { return findItem(from, name); }
    // Rows and pills are created by their views and may not exist yet right after a change, so
    // callers repeat this lookup inside QTRY_VERIFY.
    static QQuickItem *delegate(DocumentHarness &h, const QString &name) { return find(h.root(), name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // Qt Test calls this before each test function and again for each data row, so the check on
    // QML warnings is in place before any document is opened.
    void init() { QmlWarnings::failOnQmlWarnings(); }

    void details_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("miniOS");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<QString>("categoryText");
        QTest::addColumn<QString>("firmwareText");
        // Sizes count in thousands, and a unit changes only above 1000.
        QTest::newRow("MB") << qint64(1500000) << "Games"
                            << "5.0"
                            << "大小: 1.50MB"
                            << "类别：游戏"
                            << "固件需求: iOS 5.0 或更高";
        // 999999 / 1000 is 999.999, which is not above 1000, so the unit stays KB and rounding to
        // two decimals gives 1000.00. A category that is already Chinese is recognised as a game
        // too.
        QTest::newRow("just under a MB") << qint64(999999) << "游戏"
                                         << "4.3"
                                         << "大小: 1000.00KB"
                                         << "类别：游戏"
                                         << "固件需求: iOS 4.3 或更高";
        // There is no unit below KB: 500 bytes read as 0.50KB. With no firmware given, only the
        // label is left, without "iOS" or "或更高".
        QTest::newRow("bytes") << qint64(500) << "Utilities"
                               << ""
                               << "大小: 0.50KB"
                               << "类别：软件"
                               << "固件需求: ";
        // 2500000000 bytes are 2500 MB, above 1000, so they read as 2.50GB. An empty category
        // leaves the label bare and does not fall back to "软件".
        QTest::newRow("GB") << qint64(2500000000) << ""
                            << "6.0"
                            << "大小: 2.50GB"
                            << "类别："
                            << "固件需求: iOS 6.0 或更高";
        // The category match is case-sensitive, so "games" counts as ordinary software. 1000000
        // bytes are exactly 1000 KB, not above it, and so stay in KB.
        QTest::newRow("lower-case games") << qint64(1000000) << "games"
                                          << "7.0"
                                          << "大小: 1000.00KB"
                                          << "类别：软件"
                                          << "固件需求: iOS 7.0 或更高";
    }
    void details()
    {
        QFETCH(qint64, size);
        QFETCH(QString, category);
        QFETCH(QString, miniOS);
        QVariantMap row = package(QStringLiteral("Fixture"), size, category);
        // Replaces the "5.0" that package() put in, since a map holds one value per key.
        row.insert(QStringLiteral("miniOS"), miniOS);
        auto h = open({row});
        QVERIFY(h);
        QTEST(text(*h, "packageSize"), "sizeText");
        QTEST(text(*h, "packageCategory"), "categoryText");
        QTEST(text(*h, "packageFirmware"), "firmwareText");
        QCOMPARE(text(*h, "packageVersion"), QStringLiteral("版本：2.1"));
        QCOMPARE(text(*h, "packageDevices"), QStringLiteral("支持设备：iPhone iPad"));
        QCOMPARE(text(*h, "packageName"), QStringLiteral("Fixture"));
        QCOMPARE(text(*h, "packageCount"), QStringLiteral("您选中了1个IPA"));
    }

    // Nothing is shown for an empty list; a package added while the window is open (a second
    // start) shows its details, and a click on a row selects it.
    void detailsFollowTheListAndTheSelection()
    {
        auto h = open({});
        QVERIFY(h);
        // text() returns a non-empty placeholder for a missing item, so this also proves that each
        // of the six items exists.
        for (const char *name :
             {"packageName", "packageSize", "packageVersion", "packageCategory", "packageFirmware", "packageDevices"})
            QVERIFY2(text(*h, name).isEmpty(), name);
        QCOMPARE(h->item(QStringLiteral("packageIcon"))->property("source").toUrl(), QUrl());

        // The first row to arrive in an empty list is selected without a click.
        h->fakes.ipaInstallInfoModel.appendRow(package(QStringLiteral("First")));
        QCOMPARE(text(*h, "packageName"), QStringLiteral("First"));
        h->fakes.ipaInstallInfoModel.appendRow(package(QStringLiteral("Second"), 2000, QStringLiteral("Books")));
        QCOMPARE(text(*h, "packageCount"), QStringLiteral("您选中了2个IPA"));

        QQuickItem *second = nullptr;
        QTRY_VERIFY((second = delegate(*h, QStringLiteral("packageRow1"))));
        h->click(second);
        QCOMPARE(text(*h, "packageName"), QStringLiteral("Second"));
        QCOMPARE(text(*h, "packageCategory"), QStringLiteral("类别：软件"));
        // Both rows are checked, so the highlight must have moved and not merely been added to the
        // second row.
        QCOMPARE(second->property("color").value<QColor>(), QColor(QStringLiteral("#F6E9E3")));
        QCOMPARE(delegate(*h, QStringLiteral("packageRow0"))->property("color").value<QColor>(), QColor(Qt::white));
    }

    // Codes 0 to 3 are the steps of an install in order, the negative ones are failures, and 7
    // stands for a code outside the table, which must still get a text.
    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("waiting") << 0 << "等待安装";
        QTest::newRow("uploading") << 1 << "正在上传";
        QTest::newRow("installing") << 2 << "正在安装";
        QTest::newRow("installed") << 3 << "安装完成";
        QTest::newRow("unreadable") << -100 << "解析错误";
        QTest::newRow("failed") << -200 << "安装失败";
        QTest::newRow("other") << 7 << "未知状态";
    }
    void statusTexts()
    {
        QFETCH(int, status);
        auto h = open({package(QStringLiteral("A"), 1000, QString(), status)});
        QVERIFY(h);
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = delegate(*h, QStringLiteral("packageRow0"))));
        auto *statusText = find(row, QStringLiteral("packageStatus"));
        auto *mark = find(row, QStringLiteral("installedMark"));
        QTEST(statusText->property("text").toString(), "expected");
        // Compared both ways: the mark must show for status 3 and stay hidden for each other code
        // in the table.
        QCOMPARE(mark->isVisible(), status == 3);
    }

    // Package names come from the packages themselves: never read as markup.
    void namesArePlainText()
    {
        // Read as markup, this name would lose its tags and ask for an image. The image address
        // points at the local machine, so even then no outside host is contacted.
        const QString name = QStringLiteral("<b>Bold</b><img src=\"http://127.0.0.1:1/x.png\">");
        auto h = open({package(name)});
        QVERIFY(h);
        auto *nameItem = h->item(QStringLiteral("packageName"));
        QCOMPARE(nameItem->property("textFormat").toInt(), 0); // Text.PlainText
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = delegate(*h, QStringLiteral("packageRow0"))));
        const auto texts = row->childItems();
        // The row's name item is found by its text among the row's direct children. Counting the
        // matches keeps the loop from passing when it finds none.
        int seen = 0;
        for (QQuickItem *item : texts) {
            if (item->property("text").toString() == name) {
                QCOMPARE(item->property("textFormat").toInt(), 0);
                ++seen;
            }
        }
        QCOMPARE(seen, 1);
    }

    // Without a device the tip replaces whatever the bottom area shows; the device's return
    // brings back the button, or the pills once installing.
    void deviceConnection()
    {
        auto h = open({package(QStringLiteral("A")), package(QStringLiteral("B"))}, false);
        QVERIFY(h);
        QVERIFY(shown(*h, "connectTip"));
        QVERIFY(!shown(*h, "installButton"));
        QCOMPARE(text(*h, "connectTip"), QStringLiteral("连接设备后点击安装继续"));

        h->fakes.mobileDeviceManager.setProperty("isDevConnected", true);
        QVERIFY(!shown(*h, "connectTip"));
        QVERIFY(shown(*h, "installButton"));

        h->click(h->item(QStringLiteral("installButton")));
        // The log must hold this one line and nothing else: opening the document and losing or
        // regaining the device before the click made no recorded call.
        QCOMPARE(h->fakes.log.lines(), QStringList{QStringLiteral("startInstall()")});
        QVERIFY(shown(*h, "progressList"));
        // The loss hides the pills but does not end the batch, so the device's return shows them
        // again and not the install button.
        h->fakes.mobileDeviceManager.setProperty("isDevConnected", false);
        QVERIFY(!shown(*h, "progressList"));
        QVERIFY(shown(*h, "connectTip"));
        h->fakes.mobileDeviceManager.setProperty("isDevConnected", true);
        QVERIFY(shown(*h, "progressList"));
        QVERIFY(!shown(*h, "installButton"));
    }

    // Without a device the window keeps its packages, as its tip promises: a batch that stops
    // then (the queue runs dry while the device is gone, or the device goes during the
    // countdown) neither counts down nor closes, and the install button comes back with the
    // device. Twice over.
    void batchStoppedWithoutDevice_data()
    {
        QTest::addColumn<bool>("duringCountdown");
        QTest::newRow("queue runs dry without the device") << false;
        QTest::newRow("device goes during the countdown") << true;
    }
    void batchStoppedWithoutDevice()
    {
        QFETCH(bool, duringCountdown);
        // B has already failed, so the batch that stops here leaves a failed package in the list,
        // which must be kept as well.
        auto h = open({package(QStringLiteral("A")), package(QStringLiteral("B"), 1000, QString(), -200)});
        QVERIFY(h);
        auto &model = h->fakes.ipaInstallInfoModel;
        QObject &device = h->fakes.mobileDeviceManager;
        // The timer isn't held still here, as no tick is needed: the countdown either never starts
        // or is stopped again at once.
        auto *timer = h->root()->findChild<QObject *>(QStringLiteral("countdownTimer"));
        // The second round starts from the state the first one left, which shows that the stopped
        // batch was fully reset.
        for (int round = 0; round < 2; ++round) {
            h->click(h->item(QStringLiteral("installButton")));
            // Going through 0 makes the later -1 a real change of value, also in the second round,
            // where the index was left at -1.
            model.setProperty("curInstallIndex", 0);
            // The order is the whole difference between the two cases. With the device present, -1
            // starts the countdown, which the unplugging must then stop; with the device gone
            // first, -1 must not start it at all.
            if (duringCountdown) {
                model.setProperty("curInstallIndex", -1);
                QVERIFY(shown(*h, "countdownText"));
                device.setProperty("isDevConnected", false);
            } else {
                device.setProperty("isDevConnected", false);
                model.setProperty("curInstallIndex", -1);
            }
            QVERIFY(shown(*h, "connectTip"));
            QVERIFY(!shown(*h, "countdownText"));
            QVERIFY(!shown(*h, "closeNowButton"));
            QVERIFY(!timer->property("running").toBool());
            // The packages are still listed, so the user can go on once the device is back.
            QCOMPARE(text(*h, "packageCount"), QStringLiteral("您选中了2个IPA"));

            device.setProperty("isDevConnected", true);
            QVERIFY(shown(*h, "installButton"));
            QVERIFY(!shown(*h, "countdownText"));
            QVERIFY(!shown(*h, "progressList"));
        }
        QCOMPARE(h->quitCount(), 0);
        // One start for each click and no clear(): neither the loss nor the return of the device
        // emptied the list or started an install by itself.
        QCOMPARE(h->fakes.log.lines(),
                 (QStringList{QStringLiteral("startInstall()"), QStringLiteral("startInstall()")}));
    }

    // The pills follow the installing package; when the queue runs dry the countdown runs
    // 5..1 a second apart and the window empties the list, then quits.
    void installRunAndCountdown()
    {
        auto h = open({package(QStringLiteral("A"), 1000, QString(), 1, 40), package(QStringLiteral("B"))});
        QVERIFY(h);
        h->click(h->item(QStringLiteral("installButton")));
        auto &model = h->fakes.ipaInstallInfoModel;
        auto *pills = h->item(QStringLiteral("progressList"));
        model.setProperty("curInstallIndex", 0);
        QQuickItem *pill = nullptr;
        QTRY_VERIFY((pill = delegate(*h, QStringLiteral("progressPill0"))));
        QCOMPARE(pill->property("appName").toString(), QStringLiteral("A"));
        // The pill joins the status text, two spaces and the bare progress number: status 1 and
        // progress 40 give "正在上传  40".
        QCOMPARE(find(pill, QStringLiteral("progressStatus"))->property("text").toString(),
                 QStringLiteral("正在上传  40"));

        model.setProperty("curInstallIndex", 1);
        // A list view may move its origin, so the scroll position is measured from originY. One
        // pill takes 46 pixels, so row 1 sits at 46.
        QCOMPARE(pills->property("contentY").toReal() - pills->property("originY").toReal(), 46.0);
        QVERIFY(!shown(*h, "countdownText"));

        // Must come before the index turns to -1, or the countdown would start with its real
        // one-second interval.
        QObject *timer = heldCountdown(*h);
        QVERIFY(timer);
        auto *countdown = h->item(QStringLiteral("countdownText"));
        model.setProperty("curInstallIndex", -1);
        QVERIFY(shown(*h, "countdownText"));
        QVERIFY(shown(*h, "closeNowButton"));
        QVERIFY(!shown(*h, "progressList"));
        QCOMPARE(countdown->property("text").toString(), QStringLiteral("5秒后自动关闭"));
        // Five ticks, and the window goes at the fifth, not before.
        for (const QString &left : {QStringLiteral("4秒后自动关闭"), QStringLiteral("3秒后自动关闭"),
                                    QStringLiteral("2秒后自动关闭"), QStringLiteral("1秒后自动关闭")}) {
            QVERIFY(tick(timer));
            QCOMPARE(countdown->property("text").toString(), left);
            QCOMPARE(h->quitCount(), 0);
        }
        // After four ticks the text says 1 and the list must still be untouched; only the fifth
        // tick may empty it.
        QVERIFY(!h->fakes.log.lines().contains(QStringLiteral("clear()")));
        QVERIFY(tick(timer));
        QTRY_COMPARE(h->quitCount(), 1);
        QVERIFY(!timer->property("running").toBool());
        const QStringList lines = h->fakes.log.lines();
        // Only the last two lines are compared, since the log still holds startInstall() from the
        // click. Emptying must come before quitting.
        QCOMPARE(lines.mid(lines.size() - 2), (QStringList{QStringLiteral("clear()"), QStringLiteral("Qt.quit()")}));
    }

    // A package that arrives during the countdown joins the batch: the countdown stops and the
    // pills follow it; once it is through the countdown starts again from 5.
    void rowAddedDuringTheCountdown()
    {
        auto h = open({package(QStringLiteral("A")), package(QStringLiteral("B"))});
        QVERIFY(h);
        h->click(h->item(QStringLiteral("installButton")));
        auto &model = h->fakes.ipaInstallInfoModel;
        QObject *timer = heldCountdown(*h);
        QVERIFY(timer);
        model.setProperty("curInstallIndex", 0);
        model.setProperty("curInstallIndex", 1);
        model.setProperty("curInstallIndex", -1);
        QVERIFY(shown(*h, "countdownText"));
        // One tick takes the text to 4, so that a countdown that merely resumed could later be
        // told from one that starts again at 5.
        QVERIFY(tick(timer));
        QCOMPARE(text(*h, "countdownText"), QStringLiteral("4秒后自动关闭"));

        // The new row alone must stop the countdown; curInstallIndex is still -1 at this point.
        model.appendRow(package(QStringLiteral("C")));
        QVERIFY(!timer->property("running").toBool());
        QVERIFY(!shown(*h, "countdownText"));
        QVERIFY(!shown(*h, "closeNowButton"));
        QVERIFY(shown(*h, "progressList"));
        model.setProperty("curInstallIndex", 2);
        auto *pills = h->item(QStringLiteral("progressList"));
        // Row 2 at 46 pixels a pill: 2 * 46 = 92.
        QCOMPARE(pills->property("contentY").toReal() - pills->property("originY").toReal(), 92.0);
        QCOMPARE(h->quitCount(), 0);
        QVERIFY(!h->fakes.log.lines().contains(QStringLiteral("clear()")));

        model.setProperty("curInstallIndex", -1);
        QVERIFY(shown(*h, "countdownText"));
        QCOMPARE(text(*h, "countdownText"), QStringLiteral("5秒后自动关闭"));
        QVERIFY(timer->property("running").toBool());
    }

    // Every way out empties the list before the quit and selects the first row again.
    void waysOut_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("close button") << "closeButton";
        QTest::newRow("close now") << "closeNowButton";
    }
    void waysOut()
    {
        QFETCH(QString, button);
        auto h = open({package(QStringLiteral("A")), package(QStringLiteral("B"))});
        QVERIFY(h);
        QQuickItem *second = nullptr;
        QTRY_VERIFY((second = delegate(*h, QStringLiteral("packageRow1"))));
        // Selects a row other than the first, so that the return to index 0 at the end is a
        // visible change.
        h->click(second);
        // This button shows only during the countdown, so the batch is started and run dry first.
        // The close button needs no such preparation.
        if (button == QLatin1String("closeNowButton")) {
            h->click(h->item(QStringLiteral("installButton")));
            h->fakes.ipaInstallInfoModel.setProperty("curInstallIndex", 0);
            h->fakes.ipaInstallInfoModel.setProperty("curInstallIndex", -1);
        }
        // Drops the startInstall() of the preparation, so both ways out can be compared with the
        // same two lines.
        h->fakes.log.clear();
        h->click(h->item(button));
        QCOMPARE(h->fakes.log.lines(), (QStringList{QStringLiteral("clear()"), QStringLiteral("Qt.quit()")}));
        QCOMPARE(h->item(QStringLiteral("packageList"))->property("curIndex").toInt(), 0);
    }

    void dragMovesTheInstaller()
    {
        auto h = open({package(QStringLiteral("A"))});
        QVERIFY(h);
        QQuickItem *frame = h->item(QStringLiteral("installerDragArea"));
        // A spot of the frame with no control over it: under the title.
        h->press(frame, QPointF(300, 15));
        h->moveTo(frame, QPointF(330, 5));
        h->release(frame, QPointF(330, 5));
        // Checked first because constFirst() must not be called on an empty list.
        QVERIFY(!h->fakes.log.startingWith(QStringLiteral("moveInstaller(")).isEmpty());
        // The call carries the distance from the press, not a position: 330 - 300 = 30 and 5 - 15
        // = -10.
        QCOMPARE(h->fakes.log.startingWith(QStringLiteral("moveInstaller(")).constFirst(),
                 QStringLiteral("moveInstaller(30,-10)"));
    }

    // The fill has a left end, a stretching middle and a right end. The left end is hidden at 0,
    // the right one shows at 100, and values above 100 are drawn as full.
    void progressPill_data()
    {
        QTest::addColumn<int>("progress");
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("right");
        QTest::addColumn<qreal>("fillShare");
        QTest::newRow("none") << 0 << false << false << 0.0;
        QTest::newRow("half") << 50 << true << false << 0.5;
        QTest::newRow("full") << 100 << true << true << 1.0;
        QTest::newRow("beyond") << 150 << true << true << 1.0;
    }
    void progressPill()
    {
        QFETCH(int, progress);
        QFETCH(qreal, fillShare);
        auto h = open({package(QStringLiteral("A"), 1000, QString(), 2, progress)});
        QVERIFY(h);
        h->click(h->item(QStringLiteral("installButton")));
        h->fakes.ipaInstallInfoModel.setProperty("curInstallIndex", 0);
        QQuickItem *pill = nullptr;
        QTRY_VERIFY((pill = delegate(*h, QStringLiteral("progressPill0"))));
        auto *fillLeft = find(pill, QStringLiteral("progressFillLeft"));
        auto *fillRight = find(pill, QStringLiteral("progressFillRight"));
        auto *fill = find(pill, QStringLiteral("progressFill"));
        QTEST(fillLeft->isVisible(), "left");
        QTEST(fillRight->isVisible(), "right");
        // The middle part can grow over the pill's width less its two ends, taken as equally wide.
        // At 50 it must cover half of that length, at 150 all of it and no more.
        const qreal track = pill->width() - 2 * fillLeft->width();
        QCOMPARE(fill->width(), fillShare * track);
        // Only the drawing is capped: for a progress of 150 the text still says 150.
        QCOMPARE(find(pill, QStringLiteral("progressStatus"))->property("text").toString(),
                 QStringLiteral("正在安装  %1").arg(progress));
    }

    // A package icon read from disk arrives as a file address and is drawn.
    void iconFromALocalFile()
    {
        // The name holds a space, so the icon also has to survive the way from path to address and
        // back.
        const QString path = m_dir.filePath(QStringLiteral("icon 1.png"));
        QImage icon(57, 57, QImage::Format_ARGB32);
        icon.fill(QColor(20, 160, 40));
        QVERIFY(icon.save(path));
        QVariantMap row = package(QStringLiteral("A"));
        row.insert(QStringLiteral("icon"), QUrl::fromLocalFile(path).toString());
        auto h = open({row});
        QVERIFY(h);
        QQuickItem *image = h->item(QStringLiteral("packageIcon"));
        // Checked without waiting, as Qt Quick loads a local image at once unless it is told to
        // load asynchronously.
        QCOMPARE(image->property("status").toInt(), 1); // Image.Ready
        const QImage shot = h->view()->grabWindow();
        const QPoint centre = image->mapToScene(QPointF(image->width() / 2, image->height() / 2)).toPoint();
        // The grabbed image counts device pixels while the scene counts logical ones: at a ratio
        // of 2, the point (40, 60) is read at (80, 120).
        const QColor seen = shot.pixelColor(centre * shot.devicePixelRatio());
        // Wide limits around the fill colour (20, 160, 40) leave room for scaling and blending,
        // yet rule out a white or empty spot.
        QVERIFY2(seen.green() > 120 && seen.red() < 100, qPrintable(seen.name()));
    }
};

QTEST_MAIN(TestInstallerView)
#include "tst_installerview.moc"
