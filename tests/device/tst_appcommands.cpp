// App commands against the simulated device: listing with icons, disk usage, upload and
// install, uninstall, and the file-service walks.
#include "cfref.h"
#include "devicetestsupport.h"
#include "ipabuilder.h"
#include "mobiledevicebridge.h"
#include "mobiledevicebridge_p.h"
#include "plistfixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace DeviceTest;

namespace {

// One app of a scenario. A null display name or short version leaves the key out altogether, which
// is how the tests describe an app that lacks it. A null icon becomes a "$data" object with base64
// bytes; any other value is passed on as it is, such as the strings "none" and "noreply" that the
// listing rows use.
QJsonObject app(const QString &id, const QString &name, const QJsonValue &displayName, const QJsonValue &shortVersion,
                const QString &version, const QJsonValue &icon = QJsonValue())
{
    QJsonObject a{{"CFBundleIdentifier", id}, {"CFBundleName", name}, {"CFBundleVersion", version}};
    if (!displayName.isNull())
        a.insert("CFBundleDisplayName", displayName);
    if (!shortVersion.isNull())
        a.insert("CFBundleShortVersionString", shortVersion);
    // Icon bytes the test can recognise: "PNG-" and the identifier.
    a.insert("icon",
             icon.isNull() ? QJsonValue(QJsonObject{{"$data", QString::fromLatin1(("PNG-" + id.toUtf8()).toBase64())}})
                           : icon);
    return a;
}

QByteArray scenario(QJsonObject description)
{
    return QJsonDocument(description).toJson(QJsonDocument::Compact);
}

// The short and long versions differ in each app ("4.5" and "45"), and the first has a display
// name unlike its name, so a bridge that mixed up these fields would show in the expected text.
const QJsonArray kThreeApps{
    app("com.example.reader", "Reader", "阅读器", "4.5", "45"),
    app("com.example.chess", "Chess", "Chess", "1.0", "100"),
    app("com.example.player", "Player", "Player", "2.1", "210"),
};

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QStringLiteral("<none>");
}

// What browseAppsWithIcons reported through its callback.
struct ListReport
{
    QStringList events; // "0:<count>" ("0:none" for no list), "1:<index>", "2:<count>"
    QStringList apps; // "identifier|name|displayName|version" at stage 0
    QStringList icons; // per app at stage 1: "icon" when the bytes are "PNG-<identifier>", "-" for none
    // One bundle path per app at stage 0; listing() checks only how each one ends.
    QStringList paths;
};
// The callback has no context argument, so the report it fills is reached through this pointer. It
// has to be set before a browse with onAppList starts, and stay valid until that browse returns.
ListReport *g_list = nullptr;

// The meaning of data and count depends on the stage: at 0 they are the whole array and its
// length, at 1 a single app and its index, and at the last stage count is the number of apps and
// data is not read.
void onAppList(int stage, void *data, int count)
{
    if (stage == 0) {
        // An empty list and no list are different outcomes: a pointer with count 0 gives "0:0", a
        // null pointer gives "0:none".
        g_list->events << (data ? QStringLiteral("0:%1").arg(count) : QStringLiteral("0:none"));
        const auto *apps = static_cast<remoteApp *>(data);
        for (int i = 0; apps && i < count; ++i) {
            g_list->apps << QStringList{text(apps[i].identifier), text(apps[i].name), text(apps[i].displayName),
                                        text(apps[i].version)}
                                .join(QLatin1Char('|'));
            g_list->paths << text(apps[i].path);
        }
    } else if (stage == 1) {
        g_list->events << QStringLiteral("1:%1").arg(count);
        const auto *one = static_cast<remoteApp *>(data);
        // Qt makes a null array from a null pointer whatever the size, so building this before the
        // null check below is harmless.
        const QByteArray bytes(reinterpret_cast<const char *>(one->iconPng), int(one->iconSize));
        // Bytes that belong to another app are recorded as their first 16 characters instead of
        // "icon", so a reply handed to the wrong app fails the comparison and shows whose it was.
        if (!one->iconPng)
            g_list->icons << QStringLiteral("-");
        else
            g_list->icons << (bytes == "PNG-" + QByteArray(one->identifier) ? QStringLiteral("icon")
                                                                            : QString::fromLatin1(bytes.left(16)));
    } else {
        g_list->events << QStringLiteral("2:%1").arg(count);
    }
}

// Both stages in one list, so that their order can be checked too: upload at 40 percent is 1040,
// install at 10 percent is 2010. It gathers across installs, so a test clears it before the
// install it measures.
QList<int> g_progress;
void onProgress(int stage, int percent)
{
    g_progress << stage * 1000 + percent;
}
bool g_cancelOnFirstReport = false;
void onProgressCancelling(int stage, int percent)
{
    onProgress(stage, percent);
    // The flag is dropped before cancelTransfer() is called, so only the first report cancels. The
    // cancel is made from inside the progress callback, while the upload is running.
    if (g_cancelOnFirstReport) {
        g_cancelOnFirstReport = false;
        cancelTransfer();
    }
}

// Takes the stage 1 reports back out of g_progress: 1081 gives 81, while 2010 belongs to the
// install and is passed over.
QList<int> uploadPercents()
{
    QList<int> percents;
    for (int p : std::as_const(g_progress))
        if (p / 1000 == 1)
            percents << p % 1000;
    return percents;
}
QList<int> installPercents()
{
    QList<int> percents;
    for (int p : std::as_const(g_progress))
        if (p / 1000 == 2)
            percents << p % 1000;
    return percents;
}

// A package of exactly `size` bytes that the simulated device can install.
QByteArray package(const QString &bundleId, int size)
{
    // The Info.plist is what gives the installed app its identity; the listing after an install is
    // expected to show these names and the short version 1.2, not 12.
    const QByteArray info = makePlist(QVariantMap{{"CFBundleIdentifier", bundleId},
                                                  {"CFBundleName", "Demo"},
                                                  {"CFBundleDisplayName", "演示"},
                                                  {"CFBundleShortVersionString", "1.2"},
                                                  {"CFBundleVersion", "12"}},
                                      false);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.ipa"));
    // The filler is stored without compression, so one more filler byte makes the archive exactly
    // one byte longer.
    auto build = [&](int filler) {
        IpaBuilder()
            .add("Payload/Demo.app/Info.plist", info)
            .add("Payload/Demo.app/filler.bin", QByteArray(filler, '\x5a'), IpaBuilder::Stored)
            .write(path);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    };
    const QByteArray first = build(1000);
    // The first build measures everything around the filler. If it came to 1400 bytes for a wanted
    // 250000, the second would get 1000 + 250000 - 1400 = 249600 filler bytes. The size asked for
    // must be at least that of a package with no filler, or the count turns negative.
    return build(1000 + size - int(first.size()));
}

// The image the property-list parse reads from an icon reply, and whether it read one.
bool imageOfParse(const QByteArray &text, QByteArray *image)
{
    // Holds the parsed list until the function returns; png below is taken from it and is not
    // released separately. A reply that is no dictionary, or has no data under the key, returns
    // false and leaves *image alone.
    CFRef parsed(readPlistData(text.constData(), long(text.size())));
    if (!bridge::hasType(parsed.get(), &bridge::CFFunctions::dictionaryType))
        return false;
    CFTypeRef png = bridge::valueFor(parsed.get(), bridge::literal("pngData"));
    if (!bridge::hasType(png, &bridge::CFFunctions::dataType))
        return false;
    // The bytes are copied into *image while parsed still keeps the data object alive.
    const CFIndex length = bridge::cf()->CFDataGetLength(static_cast<CFDataRef>(png));
    *image = QByteArray(reinterpret_cast<const char *>(bridge::cf()->CFDataGetBytePtr(static_cast<CFDataRef>(png))),
                        qsizetype(length));
    return true;
}

} // namespace

// Qt Test runs each private slot as a test, once per row when a slot of the same name ending in
// _data fills a table. Each test attaches its own simulated device from a JSON scenario, calls the
// bridge through its handle, and then compares the bridge's results with what the simulated device
// recorded. The library is loaded once for all of them, so faults, logs and files belong to a
// device id, while the progress list, g_list and the service timeout are shared by the whole
// process.
class TestAppCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns the path of a new file in the temporary folder, which is removed with the test
    // object. The QFile goes out of scope on return, so the bytes are flushed and the file closed
    // before the bridge opens it.
    QString writePackage(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("package-%1.ipa").arg(QDateTime::currentMSecsSinceEpoch()));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    // Returns 0 after logging the reason instead of failing by itself: QVERIFY leaves only the
    // function it stands in, so every caller checks the id with its own QVERIFY.
    int attach(const QByteArray &json)
    {
        const int id = Sim::attach(json);
        if (id == 0)
            qWarning() << "scenario refused:" << Sim::lastError();
        return id;
    }

private slots:
    // Runs before the other slots; when it fails, Qt Test does not run them, so they can rely on
    // the library being loaded.
    void initTestCase() { QVERIFY(startSimulatedDevice()); }

    void listing_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("apps");
        QTest::addColumn<QStringList>("icons");

        const QStringList three{"com.example.reader|Reader|阅读器|4.5", "com.example.chess|Chess|Chess|1.0",
                                "com.example.player|Player|Player|2.1"};
        // Stage 0 comes once with the full count, then stage 1 once for each app by index, then
        // stage 2 with the count again. With a page size of 2 the three apps take two replies, yet
        // they are still reported as a single list.
        const QStringList allEvents{"0:3", "1:0", "1:1", "1:2", "2:3"};
        QTest::newRow("three apps over two pages")
            << scenario({{"apps", kThreeApps}, {"browsePageSize", 2}}) << int(ResultOk) << allEvents << three
            << QStringList{"icon", "icon", "icon"};
        QTest::newRow("binary replies") << scenario(
            {{"apps", kThreeApps}, {"faults", QJsonArray{QJsonObject{{"fault", "binary"}}}}})
                                        << int(ResultOk) << allEvents << three << QStringList{"icon", "icon", "icon"};
        // An app marked as System is left out of the user listing. The result is a valid empty
        // list, so stage 2 still follows.
        QJsonObject system = app("com.apple.system", "System", "System", "1", "1");
        system.insert("ApplicationType", "System");
        QTest::newRow("no user apps") << scenario({{"apps", QJsonArray{system}}}) << int(ResultOk)
                                      << QStringList{"0:0", "2:0"} << QStringList() << QStringList();
        // The announced total is 3 but the connection ends after the first reply. What has arrived
        // is kept and counts as success; loadAppDiskUsage answers the same fault with
        // ResultUnavailable.
        QTest::newRow("Total 3, two arrive, then the connection ends") << scenario(
            {{"apps", QJsonArray{kThreeApps[0], kThreeApps[1]}},
             {"browseTotal", 3},
             {"faults",
              QJsonArray{QJsonObject{{"fault", "closeAfterReplies"}, {"service", "installation_proxy"}, {"arg", 1}}}}})
                                                                       << int(ResultOk)
                                                                       << QStringList{"0:2", "1:0", "1:1", "2:2"}
                                                                       << three.mid(0, 2)
                                                                       << QStringList{"icon", "icon"};
        QTest::newRow("Total 3, two arrive, then Complete")
            << scenario({{"apps", QJsonArray{kThreeApps[0], kThreeApps[1]}}, {"browseTotal", 3}}) << int(ResultOk)
            << QStringList{"0:2", "1:0", "1:1", "2:2"} << three.mid(0, 2) << QStringList{"icon", "icon"};
        // Three apps arrive where 1 was announced: only the first is kept, and icon reports cover
        // that one alone.
        QTest::newRow("items beyond Total ignored")
            << scenario({{"apps", kThreeApps}, {"browseTotal", 1}}) << int(ResultOk) << QStringList{"0:1", "1:0", "2:1"}
            << three.mid(0, 1) << QStringList{"icon"};
        // The count reported is what arrived, 1, and not the announced two thousand million, so
        // the total cannot be trusted as a list size.
        QTest::newRow("huge Total") << scenario({{"apps", QJsonArray{kThreeApps[0]}}, {"browseTotal", 2000000000}})
                                    << int(ResultOk) << QStringList{"0:1", "1:0", "2:1"} << three.mid(0, 1)
                                    << QStringList{"icon"};
        // Without a short version the listing falls back to CFBundleVersion, here 5.0.3. A missing
        // display name stays null and is not filled from the name.
        QTest::newRow("no short version, no display name, Chinese name")
            << scenario({{"apps", QJsonArray{app("com.tencent.chat", "微信", QJsonValue(), QJsonValue(), "5.0.3")}}})
            << int(ResultOk) << QStringList{"0:1", "1:0", "2:1"} << QStringList{"com.tencent.chat|微信|<none>|5.0.3"}
            << QStringList{"icon"};
        QTest::newRow("an app without icon data")
            << scenario({{"apps",
                          QJsonArray{kThreeApps[0], app("com.example.chess", "Chess", "Chess", "1.0", "100", "none"),
                                     kThreeApps[2]}}})
            << int(ResultOk) << allEvents << three << QStringList{"icon", "-", "icon"};
        // A reply that is empty or unreadable costs only its own app the icon; where the stream is
        // out of step (no reply in time, the connection cut) nothing more is asked.
        QTest::newRow("an empty icon reply")
            << scenario({{"apps",
                          QJsonArray{kThreeApps[0], app("com.example.chess", "Chess", "Chess", "1.0", "100", "noreply"),
                                     kThreeApps[2]}}})
            << int(ResultOk) << allEvents << three << QStringList{"icon", "-", "icon"};
        // The argument counts replies on the icon service. "garbage" with 0 spoils the first reply
        // only, while "closeAfterReplies" with 1 lets one reply through and then cuts the
        // connection.
        const auto springboardFault = [](const char *fault, int arg) {
            return QJsonArray{QJsonObject{{"fault", fault}, {"service", "springboardservices"}, {"arg", arg}}};
        };
        QTest::newRow("an unreadable icon reply")
            << scenario({{"apps", kThreeApps}, {"faults", springboardFault("garbage", 0)}}) << int(ResultOk)
            << allEvents << three << QStringList{"-", "icon", "icon"};
        QTest::newRow("no icon reply in time")
            << scenario({{"apps", kThreeApps}, {"faults", springboardFault("stall", 0)}}) << int(ResultOk) << allEvents
            << three << QStringList{"-", "-", "-"};
        QTest::newRow("the icon connection cut after one reply")
            << scenario({{"apps", kThreeApps}, {"faults", springboardFault("closeAfterReplies", 1)}}) << int(ResultOk)
            << allEvents << three << QStringList{"icon", "-", "-"};
        // Requests go out in batches, well ahead of the replies: every reply still reaches its app.
        QJsonArray many;
        QStringList manyApps, manyEvents{"0:30"}, manyIcons, oneMissing;
        for (int i = 0; i < 30; ++i) {
            const QString id = QStringLiteral("com.example.app%1").arg(i);
            // Index 14 is the fifteenth app. Its empty reply is the only gap, so if a missing icon
            // shifted the later replies by one, the icons from 15 on would carry the wrong
            // identifiers.
            many.append(app(id, "App", "App", "1.0", "10", i == 14 ? QJsonValue("noreply") : QJsonValue()));
            manyApps << id + "|App|App|1.0";
            manyEvents << QStringLiteral("1:%1").arg(i);
            manyIcons << "icon";
            oneMissing << (i == 14 ? "-" : "icon");
        }
        manyEvents << "2:30";
        // A copy that shares nothing visible with many: replacing entry 14 here leaves the empty
        // reply in place for the second row.
        QJsonArray answered = many;
        answered.replace(14, app("com.example.app14", "App", "App", "1.0", "10"));
        QTest::newRow("thirty apps") << scenario({{"apps", answered}}) << int(ResultOk) << manyEvents << manyApps
                                     << manyIcons;
        QTest::newRow("thirty apps, the fifteenth icon reply empty")
            << scenario({{"apps", many}}) << int(ResultOk) << manyEvents << manyApps << oneMissing;
        // These identifiers have to survive both directions: out in the icon request and back in
        // the comparison. The first stays plain ASCII but needs escaping; the other two cannot be
        // written by iconRequestText() and take the property-list writer.
        QTest::newRow("identifiers with the characters XML escapes, and non-ASCII ones")
            << scenario({{"apps",
                          QJsonArray{app("com.a&b<c>d\"e'f", "A", "A", "1", "1"),
                                     app("com.例子.app", "B", "B", "1", "1"), app("com.tab\tin", "C", "C", "1", "1")}}})
            << int(ResultOk) << allEvents
            << QStringList{"com.a&b<c>d\"e'f|A|A|1", "com.例子.app|B|B|1", "com.tab\tin|C|C|1"}
            << QStringList{"icon", "icon", "icon"};
        // Icons are an extra: without their service the list is still complete and successful, and
        // each app still gets its stage 1 report, with no icon.
        QTest::newRow("springboard not started") << scenario(
            {{"apps", kThreeApps},
             {"faults", QJsonArray{QJsonObject{{"fault", "serviceFails"}, {"service", "springboardservices"}}}}})
                                                 << int(ResultOk) << allEvents << three << QStringList{"-", "-", "-"};
        // Without the installation service there is no list at all: stage 0 reports a null
        // pointer, and neither stage 1 nor stage 2 follows.
        QTest::newRow("installation service not started")
            << scenario(
                   {{"apps", kThreeApps},
                    {"faults", QJsonArray{QJsonObject{{"fault", "serviceFails"}, {"service", "installation_proxy"}}}}})
            << int(ResultUnavailable) << QStringList{"0:none"} << QStringList() << QStringList();
        QTest::newRow("not paired") << scenario({{"apps", kThreeApps}, {"paired", false}}) << int(ResultUnavailable)
                                    << QStringList{"0:none"} << QStringList() << QStringList();
        // Entries whose values have the wrong types are dropped one by one, which leaves an empty
        // list and not an error.
        QTest::newRow("wrong-typed values")
            << scenario({{"apps", kThreeApps}, {"faults", QJsonArray{QJsonObject{{"fault", "wrongTypes"}}}}})
            << int(ResultOk) << QStringList{"0:0", "2:0"} << QStringList() << QStringList();
    }

    void listing()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(int, result);
        QFETCH(QStringList, events);
        QFETCH(QStringList, apps);
        QFETCH(QStringList, icons);

        const int id = attach(scenario);
        QVERIFY(id);
        // The reply held back (until the connection closes) is waited for this long.
        if (QByteArray(QTest::currentDataTag()) == "no icon reply in time")
            setServiceTimeout(300);
        ListReport report;
        g_list = &report;
        // Neither value is one the call may leave behind: after a browse with a callback the list
        // has to be null and the count has to match the apps reported, 0 on failure included.
        remoteApp *list = reinterpret_cast<remoteApp *>(0x1);
        int count = -1;
        QCOMPARE(browseAppsWithIcons(Sim::handle(id), &list, &count, onAppList), result);
        // The report is a local variable, so the pointer is cleared before the checks, which can
        // leave the function early.
        g_list = nullptr;
        QCOMPARE(report.events, events);
        QCOMPARE(report.apps, apps);
        QCOMPARE(report.icons, icons);
        QCOMPARE(list, nullptr);
        QCOMPARE(count, int(apps.size()));
        for (const QString &path : std::as_const(report.paths))
            QVERIFY2(path.endsWith(QLatin1String(".app")), qPrintable(path));
        // Done after every row, although one row alone shortened the wait, so that the 300 does
        // not carry over into later tests.
        setServiceTimeout(0);
        Sim::release(id);
        Sim::detach(id);
    }

    void requestShapes()
    {
        const int id = attach(scenario({{"apps", QJsonArray{kThreeApps[0]}}, {"afc2", true}}));
        QVERIFY(id);
        // The list, the count and the callback may all be null; the browse still runs in full,
        // including its icon request, which is checked below.
        QCOMPARE(browseAppsWithIcons(Sim::handle(id), nullptr, nullptr, nullptr), int(ResultOk));
        remoteApp *list = nullptr;
        int count = 0;
        QCOMPARE(loadAppDiskUsage(Sim::handle(id), &list, &count), int(ResultOk));
        // The caller owns the result in two parts: freeRemoteApp() for what each entry holds, then
        // delete[] for the array.
        for (int i = 0; i < count; ++i)
            freeRemoteApp(&list[i]);
        delete[] list;

        // The order counts, since QVariantList compares element by element. An attribute added to
        // the bridge's request has to be added here at the same place.
        const QVariantList userAttributes{"CFBundleIdentifier",
                                          "CFBundleName",
                                          "CFBundleDisplayName",
                                          "CFBundleVersion",
                                          "CFBundleShortVersionString",
                                          "Path",
                                          "UIDeviceFamily",
                                          "CFBundleSupportedPlatforms",
                                          "DTPlatformName",
                                          "UIFileSharingEnabled",
                                          "ApplicationType",
                                          "MinimumOSVersion"};
        const QVariantMap userBrowse(QVariantMap{
            {"Command", "Browse"},
            {"ClientOptions", QVariantMap{{"ApplicationType", "User"}, {"ReturnAttributes", userAttributes}}}});
        // No ApplicationType here, unlike the user browse: disk usage covers system apps as well,
        // as the row with com.apple.maps in diskUsage_data() expects.
        const QVariantMap usageBrowse(
            QVariantMap{{"Command", "Browse"},
                        {"ClientOptions",
                         QVariantMap{{"ReturnAttributes",
                                      QVariantList{"CFBundleIdentifier", "DynamicDiskUsage", "StaticDiskUsage"}}}}});
        // Exactly these two requests, in call order; a repeated or additional browse would fail
        // here.
        QCOMPARE(Sim::requests(id, "com.apple.mobile.installation_proxy"), (QVariantList{userBrowse, usageBrowse}));
        const QVariantMap iconRequest{{"command", "getIconPNGData"}, {"bundleId", "com.example.reader"}};
        QCOMPARE(Sim::requests(id, "com.apple.springboardservices"), QVariantList{iconRequest});

        // Every connect is closed again.
        const QStringList calls = Sim::calls(id);
        // Holds for both bridge calls together: a connection or session left open by either makes
        // the counts differ.
        QCOMPARE(calls.count(QStringLiteral("AMDeviceConnect")), calls.count(QStringLiteral("AMDeviceDisconnect")));
        QCOMPARE(calls.count(QStringLiteral("AMDeviceStartSession")),
                 calls.count(QStringLiteral("AMDeviceStopSession")));
        Sim::detach(id);
    }

    // The icon request written directly is the text the CoreFoundation writer makes of it.
    void iconRequestText_data()
    {
        QTest::addColumn<QByteArray>("identifier");
        // True when the request can be written without the CoreFoundation writer. That holds for
        // non-empty printable ASCII; control characters, 0x7f, non-ASCII bytes and an empty
        // identifier get an empty text and are left to that writer.
        QTest::addColumn<bool>("direct");
        QTest::newRow("plain") << QByteArray("com.example.reader") << true;
        QTest::newRow("XML's own characters") << QByteArray("a&b<c>d\"e'f]]>g &amp;") << true;
        QTest::newRow("spaces and punctuation") << QByteArray(" ~!@#$%^*()_+{}|:?/.,;[]\\=-`") << true;
        QTest::newRow("non-ASCII") << QByteArray("com.例子.app") << false;
        QTest::newRow("control character") << QByteArray("com.a\tb") << false;
        QTest::newRow("delete") << QByteArray("com.a\x7f") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }

    void iconRequestText()
    {
        QFETCH(QByteArray, identifier);
        QFETCH(bool, direct);
        const std::string text = bridge::iconRequestText(identifier.constData());
        // An empty text is the sign that the identifier was declined, so there is nothing to
        // compare in those rows.
        QCOMPARE(!text.empty(), direct);
        if (!direct)
            return;
        CFRef request = bridge::makeDictionary();
        CFRef bundleId = bridge::makeString(identifier.constData());
        bridge::setValue(request, bridge::literal("command"), bridge::literal("getIconPNGData"));
        bridge::setValue(request, bridge::literal("bundleId"), bundleId.get());
        std::string written;
        QVERIFY(bridge::appendFrame(request.get(), &written));
        // appendFrame() puts four bytes ahead of the property list; the direct text has no such
        // prefix, so they are cut off before the comparison.
        QCOMPARE(QByteArray::fromStdString(text), QByteArray::fromStdString(written.substr(4)));
        QCOMPARE(bridge::iconRequestText(nullptr), std::string());
    }

    // An icon reply exactly as the device's writer lays it out is taken as it stands, with the
    // bytes the property-list parse reads; any other text is left to the parse.
    void iconReplyReaders_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("direct");
        QByteArray image(16 * 1024, Qt::Uninitialized);
        // i * 7 alone would repeat every 256 bytes. The second term shifts each stretch: index 0
        // gives 0, index 256 gives 1792 + 1, which is stored as 1. Bytes lost or moved by a block
        // therefore show.
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 7 + i / 251);
        const QByteArray written = makePlist(QVariantMap{{"pngData", image}}, false);
        QTest::newRow("as the writer makes it") << written << true;
        // These lengths cover each way base64 can end: 1 and 4 bytes need two '=', 2 bytes need
        // one, 3 and 57 bytes need none, and 0 leaves the data element empty.
        for (int size : {0, 1, 2, 3, 4, 57})
            QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size)))
                << makePlist(QVariantMap{{"pngData", image.left(size)}}, false) << true;
        // The + 6 steps over "<data>" itself, so dataAt is the first character of the content and
        // dataEnd the one just past it.
        const int dataAt = int(written.indexOf("<data>") + 6);
        const int dataEnd = int(written.indexOf("</data>"));
        const QByteArray base64 = written.mid(dataAt, dataEnd - dataAt);
        // Swaps only the content of the data element and keeps the writer's text around it, so a
        // refusal in these rows is due to the data alone.
        auto withData = [&](const QByteArray &data) { return written.left(dataAt) + data + written.mid(dataEnd); };
        QTest::newRow("one line") << withData(image.toBase64()) << true;
        QTest::newRow("carriage returns") << withData(QByteArray(base64).replace('\n', "\r\n")) << true;
        // Seven characters: one full group and three left over without the '=' that would complete
        // them. The quick reader declines instead of guessing.
        QTest::newRow("last group without padding") << withData(QByteArray("QUJDQUI")) << false;
        QTest::newRow("padding inside") << withData(QByteArray("QQ==QUJD")) << false;
        // An XML parser would turn the entity into a character and drop the comment of the next
        // row. The quick reader does neither, so it has to decline both.
        QTest::newRow("entity in the data") << withData(QByteArray("QUJD&#65;QUJD")) << false;
        QTest::newRow("comment in the data") << withData(QByteArray("QUJD<!-- x -->")) << false;
        QTest::newRow("binary") << makePlist(QVariantMap{{"pngData", image}}, true) << false;
        QTest::newRow("another key too") << makePlist(QVariantMap{{"pngData", image}, {"x", 1}}, false) << false;
        QTest::newRow("a string, not data") << makePlist(QVariantMap{{"pngData", "QUJD"}}, false) << false;
        QTest::newRow("no declaration") << written.mid(written.indexOf("<plist")) << false;
        QTest::newRow("text after the list") << written + "x" << false;
        QTest::newRow("cut off") << written.left(written.size() - 3) << false;
    }

    void iconReplyReaders()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, direct);
        QByteArray taken;
        // Refusal is no error here: it means that the reply goes to the property-list parse. What
        // must not happen is accepting a text and reading other bytes than the parse does.
        QCOMPARE(bridge::iconDataOfWrittenReply(text.constData(), size_t(text.size()), &taken), direct);
        if (!direct)
            return;
        QByteArray parsed;
        QVERIFY(imageOfParse(text, &parsed));
        QCOMPARE(taken, parsed);
    }

    // The icon decoder: the bytes of text laid out as the device writes it or in lines of
    // random lengths; damaged text is refused or read as the property-list parse reads it.
    void base64Decoder()
    {
        // A fixed seed makes every run use the same 3000 texts, so a failure can be repeated.
        QRandomGenerator random(2208);
        const QByteArray noise = " \t\n\r=!-_.*\x80\xff\0";
        const QByteArray emptyReply = makePlist(QVariantMap{{"pngData", QByteArray()}}, false);
        const int dataAt = int(emptyReply.indexOf("<data>") + 6);
        const int dataEnd = int(emptyReply.indexOf("</data>"));
        int accepted = 0;
        for (int round = 0; round < 3000; ++round) {
            // Lengths run from 0 to 199, so each of the three base64 endings and the empty text
            // come up.
            QByteArray bytes(int(random.bounded(200)), Qt::Uninitialized);
            for (char &b : bytes)
                b = char(random.bounded(256));
            const QByteArray plain = bytes.toBase64();
            // Lines as the XML writer makes them, or of random lengths.
            const int line = random.bounded(2) ? 68 : 1 + int(random.bounded(100));
            QByteArray text = random.bounded(2) ? QByteArray("\n\t") : QByteArray();
            for (int at = 0; at < plain.size(); at += line)
                text += plain.mid(at, line) + "\n\t";
            // Only damage == 0 promises an untouched text. With 1 to 3 the loop stops at its first
            // draw that is not 0, so the text may still be whole, which the comparison with the
            // parse allows for.
            const int damage = int(random.bounded(4));
            for (int d = 0; d < damage && !text.isEmpty() && random.bounded(3) == 0; ++d)
                text[int(random.bounded(qsizetype(text.size())))] =
                    noise.at(int(random.bounded(qsizetype(noise.size()))));
            QByteArray decoded;
            const bool ok = bridge::decodeBase64(std::string_view(text.constData(), size_t(text.size())), &decoded);
            // An untouched text has to be accepted and give back the original bytes. A damaged one
            // may be refused; if it is accepted, the original no longer applies and the
            // property-list parse decides what the bytes should be.
            if (damage == 0) {
                QVERIFY(ok);
                QCOMPARE(decoded, bytes);
            } else if (ok) {
                QByteArray parsed;
                QVERIFY(imageOfParse(emptyReply.left(dataAt) + text + emptyReply.mid(dataEnd), &parsed));
                QCOMPARE(decoded, parsed);
            }
            accepted += ok ? 1 : 0;
        }
        // Keeps the test from passing with a decoder that refuses nearly everything. A quarter of
        // the rounds have no damage and about half more leave the loop on its first draw, so some
        // 2250 acceptances are expected.
        QVERIFY(accepted > 1000);
        // A last group without its '=' is left to the property-list parse, which reads it otherwise.
        for (const QByteArray &text : {QByteArray("QUJDQUI"), QByteArray("QUJDQQ"), QByteArray("QUJDQUI=")}) {
            QByteArray out;
            // Of the three texts only the last ends in '=' and completes its group, so only that
            // one is accepted.
            QCOMPARE(bridge::decodeBase64(std::string_view(text.constData(), size_t(text.size())), &out),
                     text.endsWith('='));
        }
    }

    void diskUsage_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("sizes"); // identifier:static:dynamic:appSize

        QJsonObject big = app("com.example.big", "Big", "Big", "1", "1");
        // 3 GiB does not fit a signed 32-bit number and the 5 GiB below does not fit an unsigned
        // one, so a size narrowed to 32 bits anywhere on the way would come out wrong.
        big.insert("StaticDiskUsage", 3221225472.0);
        big.insert("DynamicDiskUsage", 5368709120.0);
        QJsonObject system = app("com.apple.maps", "Maps", "Maps", "1", "1");
        system.insert("ApplicationType", "System");
        system.insert("StaticDiskUsage", 1000);
        QJsonObject small = app("com.example.small", "Small", "Small", "1", "1");
        // The dynamic size is left out and is expected to read as 0; the row for this app is
        // 20:0:20.
        small.insert("StaticDiskUsage", 20);
        // The last number is appSize, which follows the static size alone: for the big app it is
        // 3221225472 and not the sum with the dynamic 5368709120.
        const QStringList both{"com.example.big:3221225472:5368709120:3221225472", "com.apple.maps:1000:0:1000"};

        QTest::newRow("3 GiB app and a system app")
            << scenario({{"apps", QJsonArray{big, system}}}) << int(ResultOk) << both;
        QTest::newRow("Total over-announced, then Complete")
            << scenario({{"apps", QJsonArray{big, system}}, {"browseTotal", 3}}) << int(ResultOk) << both;
        // The result tells the caller that the list may be incomplete, but the two apps that did
        // arrive are still handed over and have to be freed.
        QTest::newRow("Total over-announced, then the connection ends") << scenario(
            {{"apps", QJsonArray{big, system}},
             {"browseTotal", 3},
             {"faults",
              QJsonArray{QJsonObject{{"fault", "closeAfterReplies"}, {"service", "installation_proxy"}, {"arg", 1}}}}})
                                                                        << int(ResultUnavailable) << both;
        QTest::newRow("paged") << scenario({{"apps", QJsonArray{big, system, small}}, {"browsePageSize", 1}})
                               << int(ResultOk) << both + QStringList{"com.example.small:20:0:20"};
        // A service that does not start gives ResultConnectFailed here, while browseAppsWithIcons
        // reports the same fault as ResultUnavailable.
        QTest::newRow("service not started") << scenario(
            {{"apps", QJsonArray{big}},
             {"faults", QJsonArray{QJsonObject{{"fault", "serviceFails"}, {"service", "installation_proxy"}}}}})
                                             << int(ResultConnectFailed) << QStringList();
    }

    void diskUsage()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(int, result);
        QFETCH(QStringList, sizes);
        const int id = attach(scenario);
        QVERIFY(id);
        remoteApp *list = nullptr;
        int count = -1;
        QCOMPARE(loadAppDiskUsage(Sim::handle(id), &list, &count), result);
        QStringList got;
        for (int i = 0; i < count; ++i) {
            got << QStringLiteral("%1:%2:%3:%4")
                       .arg(text(list[i].identifier))
                       .arg(list[i].staticDiskUsage)
                       .arg(list[i].dynamicDiskUsage)
                       .arg(list[i].appSize);
            // This browse asks for the identifier and the two sizes only, so the other pointers of
            // an entry have to be null and not left unset.
            QVERIFY(!list[i].name && !list[i].iconPng);
            // Frees what the entry points to; the entry itself belongs to the array released after
            // the loop.
            freeRemoteApp(&list[i]);
        }
        delete[] list;
        QCOMPARE(got, sizes);
        Sim::detach(id);
    }

    void installUploadsAndInstalls()
    {
        const int id = attach(scenario({{"afc2", true}}));
        QVERIFY(id);
        const QByteArray bytes = package(QStringLiteral("com.example.demo"), 250000);
        // The percentages below depend on this exact size, so a package of another length should
        // fail here first.
        QCOMPARE(bytes.size(), 250000);
        const QString path = writePackage(bytes);
        g_progress.clear();
        QCOMPARE(installIpa(Sim::handle(id), path.toLocal8Bit().constData(), onProgress, bytes.size()), int(ResultOk));
        // The upload reports after each chunk of 102400 bytes, rounded down: 102400 of 250000 is
        // 40.96, reported as 40, then 204800 is 81.92, reported as 81, and the short last chunk
        // makes 100.
        QCOMPARE(uploadPercents(), (QList<int>{40, 81, 100}));
        const QList<int> install = installPercents();
        QVERIFY(install.size() >= 2);
        // The last report is left out of the order check, so only the ones before it have to rise
        // or stay level.
        QVERIFY(std::is_sorted(install.begin(), install.end() - 1));
        QCOMPARE(g_progress.indexOf(1100), 2); // the upload reports come first
        QCOMPARE(QCryptographicHash::hash(Sim::readFile(id, "/private/var/mobile/Media/VN_IPA.ipa"),
                                          QCryptographicHash::Sha256),
                 QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        QVERIFY(Sim::installedApps(id).contains(QStringLiteral("com.example.demo")));
        // The request names the package relative to the Media folder, while the upload was written
        // under its full path there.
        const QVariantMap installRequest{{"Command", "Install"}, {"PackagePath", "VN_IPA.ipa"}};
        QCOMPARE(Sim::requests(id, "com.apple.mobile.installation_proxy"), QVariantList{installRequest});

        // The installed package appears in the listing with its own names and version.
        ListReport report;
        g_list = &report;
        QCOMPARE(browseAppsWithIcons(Sim::handle(id), nullptr, nullptr, onAppList), int(ResultOk));
        g_list = nullptr;
        QVERIFY(report.apps.contains(QStringLiteral("com.example.demo|Demo|演示|1.2")));
        Sim::detach(id);
    }

    // An install needs free space of at least twice the package size: for 250000 bytes, 500000 is
    // enough and 499999 is not.
    void freeSpace_data()
    {
        QTest::addColumn<qint64>("available");
        QTest::addColumn<int>("result");
        QTest::newRow("exactly twice the size") << qint64(2 * 250000) << int(ResultOk);
        QTest::newRow("one byte less") << qint64(2 * 250000 - 1) << int(ResultNoSpace);
        QTest::newRow("nothing free") << qint64(0) << int(ResultNoSpace);
    }

    void freeSpace()
    {
        QFETCH(qint64, available);
        QFETCH(int, result);
        // JSON numbers are doubles, which hold these byte counts exactly, so the limit is tested
        // to the byte.
        const int id =
            attach(scenario({{"afc2", true}, {"diskUsage", QJsonObject{{"TotalDataAvailable", double(available)}}}}));
        QVERIFY(id);
        const QByteArray bytes = package(QStringLiteral("com.example.space"), 250000);
        const QString path = writePackage(bytes);
        g_progress.clear();
        QCOMPARE(installIpa(Sim::handle(id), path.toLocal8Bit().constData(), onProgress, bytes.size()), result);
        // The check comes before the upload: no file on the device, no progress report and not
        // even an attempt to open one. A null array from readFile() means that the file does not
        // exist.
        if (result == ResultNoSpace) {
            QVERIFY(Sim::readFile(id, "/private/var/mobile/Media/VN_IPA.ipa").isNull());
            QVERIFY(g_progress.isEmpty());
            QVERIFY(Sim::calls(id).filter(QStringLiteral("AFCFileRefOpen")).isEmpty());
        }
        Sim::detach(id);
    }

    void installFailures_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("uploaded"); // the whole package reached the device
        // Only three cases are told apart by the test: -1 for no install report, 0 for a last
        // report of 0, and any positive number for a last report above 0. The 10 below is not
        // compared as such.
        QTest::addColumn<int>("lastInstallReport"); // -1: none
        QTest::addColumn<bool>("unreached"); // nothing was sent: the device was not reached

        auto withFault = [](const char *fault, const char *service, int arg) {
            return scenario(
                {{"afc2", true},
                 {"faults", QJsonArray{QJsonObject{{"fault", fault}, {"service", service}, {"arg", arg}}}}});
        };
        // The package is complete on the device in this row and the three after it: the
        // installation service is needed only after the upload, so its failures cannot prevent it.
        QTest::newRow("device reports an error")
            << withFault("failInstall", "installation_proxy", 2) << int(ResultDeviceFailed) << true << 0 << false;
        QTest::newRow("replies end after progress") << withFault("closeAfterReplies", "installation_proxy", 2)
                                                    << int(ResultDeviceFailed) << true << 10 << false;
        QTest::newRow("no reply at all") << withFault("closeAfterReplies", "installation_proxy", 0)
                                         << int(ResultDeviceFailed) << true << -1 << false;
        QTest::newRow("installation service not started")
            << withFault("serviceFails", "installation_proxy", 0) << int(ResultConnectFailed) << true << -1 << false;
        // The connection itself works here, so unreached stays false although nothing was
        // uploaded; the last two rows fail before that point and set it.
        QTest::newRow("no whole-system file service")
            << scenario({{"afc2", false}}) << int(ResultAfcFailed) << false << -1 << false;
        // A device that cannot be connected fails the install as the device's failure.
        QTest::newRow("not paired") << scenario({{"afc2", true}, {"paired", false}}) << int(ResultDeviceFailed) << false
                                    << -1 << true;
        // A free space the device does not give as a number is no full device.
        QTest::newRow("free space unreadable")
            << withFault("wrongTypes", "lockdown", 0) << int(ResultDeviceFailed) << false << -1 << true;
    }

    void installFailures()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(int, result);
        QFETCH(bool, uploaded);
        QFETCH(int, lastInstallReport);
        QFETCH(bool, unreached);
        const int id = attach(scenario);
        QVERIFY(id);
        const QByteArray bytes = package(QStringLiteral("com.example.fails"), 120000);
        const QString path = writePackage(bytes);
        g_progress.clear();
        // Starts as false, so the rows that expect true prove that the bridge sets it.
        bool notReached = false;
        QCOMPARE(installIpa(Sim::handle(id), path.toLocal8Bit().constData(), onProgress, bytes.size(), &notReached),
                 result);
        QCOMPARE(notReached, unreached);
        // A missing file reads as a null array, which never equals the package, so this covers
        // both a partial upload and none.
        QCOMPARE(Sim::readFile(id, "/private/var/mobile/Media/VN_IPA.ipa") == bytes, uploaded);
        const QList<int> install = installPercents();
        if (lastInstallReport < 0)
            QVERIFY(install.isEmpty());
        else if (lastInstallReport == 0)
            QCOMPARE(install.last(), 0);
        else
            QVERIFY(install.last() > 0);
        QVERIFY(!Sim::installedApps(id).contains(QStringLiteral("com.example.fails")));
        Sim::detach(id);
    }

    void uploadFaults_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<int>("result"); // 0: any failure outside the program's own codes
        QTest::newRow("device full") << QByteArray("diskFull") << int(ResultNoSpace);
        QTest::newRow("write fails") << QByteArray("writeFails") << 0;
        QTest::newRow("unplugged mid-upload") << QByteArray("detachDuringUpload") << 0;
    }

    void uploadFaults()
    {
        QFETCH(QByteArray, fault);
        QFETCH(int, result);
        const int id = attach(scenario({{"afc2", true}}));
        QVERIFY(id);
        // The fault is set at 150000, half of the 300000-byte package, so the upload is under way
        // when it strikes.
        Sim::setFault(id, "afc2", fault.constData(), 150000);
        const QByteArray bytes = package(QStringLiteral("com.example.cut"), 300000);
        const QString path = writePackage(bytes);
        // A null progress callback is allowed; the upload has to run without reporting.
        const int got = installIpa(Sim::handle(id), path.toLocal8Bit().constData(), nullptr, bytes.size());
        if (result)
            QCOMPARE(got, result);
        else
            QVERIFY2(got != ResultOk && (got < 1 || got > ResultNoSpace), qPrintable(QString::number(got)));
        QVERIFY(!Sim::installedApps(id).contains(QStringLiteral("com.example.cut")));
        Sim::detach(id);
    }

    void cancelStopsAfterTheCurrentChunk()
    {
        const int id = attach(scenario({{"afc2", true}}));
        QVERIFY(id);
        const QByteArray bytes = package(QStringLiteral("com.example.cancel"), 500000);
        const QString path = writePackage(bytes);
        g_progress.clear();
        g_cancelOnFirstReport = true;
        QCOMPARE(installIpa(Sim::handle(id), path.toLocal8Bit().constData(), onProgressCancelling, bytes.size()),
                 int(ResultDeviceFailed));
        // The first chunk is 102400 of 500000 bytes, 20.48 percent, reported as 20. The cancel
        // made in that report stops the upload before a second chunk.
        QCOMPARE(uploadPercents(), QList<int>{20});
        // The partial file stays on the device, exactly one chunk long, and no install request
        // follows it.
        QCOMPARE(Sim::readFile(id, "/private/var/mobile/Media/VN_IPA.ipa").size(), 102400);
        QVERIFY(Sim::requests(id, "com.apple.mobile.installation_proxy").isEmpty());

        // A cancel that arrives between installs is forgotten by the next one.
        cancelTransfer();
        g_progress.clear();
        QCOMPARE(installIpa(Sim::handle(id), path.toLocal8Bit().constData(), onProgress, bytes.size()), int(ResultOk));
        QCOMPARE(uploadPercents().last(), 100);
        Sim::detach(id);
    }

    void missingLocalPackageLeavesTheDeviceAlone()
    {
        const int id = attach(scenario(
            {{"afc2", true},
             {"files",
              QJsonObject{{"/private/var/mobile/Media/VN_IPA.ipa", QJsonObject{{"text", "previous upload"}}}}}}));
        QVERIFY(id);
        // Removes what attaching may have logged, so that the empty log checked below speaks for
        // installIpa() alone.
        Sim::clearLog(id);
        QVERIFY(installIpa(Sim::handle(id), m_dir.filePath(QStringLiteral("gone.ipa")).toLocal8Bit().constData(),
                           onProgress, 1000)
                != ResultOk);
        // The local package is opened before anything is done on the device; in the other order,
        // an earlier upload would already have been cut to nothing.
        QCOMPARE(Sim::readFile(id, "/private/var/mobile/Media/VN_IPA.ipa"), QByteArray("previous upload"));
        QVERIFY(Sim::calls(id).isEmpty());

        // Size 0: no division by zero, nothing above 100.
        const QString empty = writePackage(QByteArray());
        g_progress.clear();
        // An empty package fails as ResultDeviceFailed, and no upload percentage is reported,
        // since there is no chunk to report on.
        QCOMPARE(installIpa(Sim::handle(id), empty.toLocal8Bit().constData(), onProgress, 0), int(ResultDeviceFailed));
        QVERIFY(uploadPercents().isEmpty());
        Sim::detach(id);
    }

    void uninstall()
    {
        const int id = attach(scenario({{"apps", kThreeApps}}));
        QVERIFY(id);
        QCOMPARE(uninstallApp(Sim::handle(id), "com.example.chess"), 0);
        // The other two apps keep their order.
        QCOMPARE(Sim::installedApps(id), (QStringList{"com.example.reader", "com.example.player"}));
        const QVariantList requests = Sim::requests(id, "com.apple.mobile.installation_proxy");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].toMap().value("Command"), QVariant("Uninstall"));
        QCOMPARE(requests[0].toMap().value("ApplicationIdentifier"), QVariant("com.example.chess"));

        Sim::setFault(id, "installation_proxy", "failUninstall", 0);
        const int failed = uninstallApp(Sim::handle(id), "com.example.player");
        // A refusal by the device must not look like one of the codes with a meaning of their own,
        // such as busy or no space.
        QVERIFY(failed != 0 && failed != ResultBusy && failed != ResultNoSpace);
        QVERIFY(Sim::installedApps(id).contains(QStringLiteral("com.example.player")));

        // The two uninstalls before this logged requests of their own; without clearing them, the
        // check that nothing was sent could not hold.
        Sim::clearLog(id);
        Sim::setFault(id, "installation_proxy", "serviceFails", 0);
        QCOMPARE(uninstallApp(Sim::handle(id), "com.example.player"), int(ResultConnectFailed));
        QVERIFY(Sim::requests(id, "com.apple.mobile.installation_proxy").isEmpty());
        Sim::detach(id);
    }

    void folderWalks()
    {
        QJsonObject files{
            {"private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", QJsonObject{{"size", 1000}}},
            {"private/var/mobile/Media/DCIM/100APPLE/deep/a/b/IMG_0002.JPG", QJsonObject{{"size", 5}}},
            {"private/var/mobile/Media/DCIM/101APPLE/empty", "dir"},
            {"private/var/mobile/Media/DCIM/101APPLE/x/y/z.MOV", QJsonObject{{"size", 3000000000.0}}},
            // Links are not followed: only the link's own size (its target's length) counts.
            {"private/var/mobile/Media/DCIM/loop", QJsonObject{{"link", "/private/var/mobile/Media/DCIM"}}},
        };
        // A tree deeper than the walk goes.
        QString deep = QStringLiteral("private/var/mobile/Media/Photos");
        // Two files in one chain of folders: 10 bytes at level 10, which the walk has to reach,
        // and 100000 bytes at level 70, which it must not. The expected total of 10 shows that the
        // depth limit lies between them and that hitting it is no error.
        for (int level = 1; level <= 70; ++level) {
            deep += QStringLiteral("/d%1").arg(level);
            if (level == 10)
                files.insert(deep + QStringLiteral("/shallow.jpg"), QJsonObject{{"size", 10}});
        }
        files.insert(deep + QStringLiteral("/too-deep.jpg"), QJsonObject{{"size", 100000}});
        files.insert(QStringLiteral("/Applications/Cydia.app"), QStringLiteral("dir"));
        files.insert(QStringLiteral("/Applications/Notes.app/Info.plist"), QJsonObject{{"size", 12}});

        const int id = attach(scenario({{"afc2", true}, {"files", files}}));
        QVERIFY(id);
        const int64_t link = int64_t(strlen("/private/var/mobile/Media/DCIM"));
        // The link adds the 30 characters of its target, so the sum is 3000001035, more than 32
        // signed bits hold. Had the link been followed, the folder would contain itself.
        QCOMPARE(getDeviceFolderSize(Sim::handle(id), "private/var/mobile/Media/DCIM"), 1000 + 5 + 3000000000LL + link);
        // A leading and a trailing slash make no difference to the folder; the calls around this
        // one leave both out.
        QCOMPARE(getDeviceFolderSize(Sim::handle(id), "/private/var/mobile/Media/DCIM/100APPLE/"), int64_t(1005));
        QCOMPARE(getDeviceFolderSize(Sim::handle(id), "private/var/mobile/Media/Photos"), int64_t(10));
        // A folder that does not exist gives 0, the same as an empty one, so callers cannot tell
        // the two apart by the size.
        QCOMPARE(getDeviceFolderSize(Sim::handle(id), "private/var/mobile/Media/Nothing"), int64_t(0));

        // Owns the returned array; the entries read from it below belong to the array and are not
        // released.
        CFRef apps(listApplicationsFolder(Sim::handle(id)));
        QStringList entries;
        for (long i = 0; i < cfArrayCount(apps.as<CFArrayRef>()); ++i) {
            const auto entry = static_cast<CFDictionaryRef>(cfArrayValueAt(apps.as<CFArrayRef>(), i));
            char *path = dictGetString(entry, "path");
            char *type = dictGetString(entry, "fileType");
            entries << text(path) + QLatin1Char(':') + text(type);
            // dictGetString() returns a string that the caller frees. A null result is fine for
            // both text() and free().
            free(path);
            free(type);
        }
        // Sorted because the test does not rely on the order in which the device lists a folder.
        entries.sort();
        QCOMPARE(entries, (QStringList{"/Applications/Cydia.app:DIR", "/Applications/Notes.app:DIR"}));
        const QStringList calls = Sim::calls(id);
        QCOMPARE(calls.count(QStringLiteral("AMDeviceConnect")), calls.count(QStringLiteral("AMDeviceDisconnect")));
        Sim::detach(id);

        // The same files on a device without the whole-system file service: the size is 0 and the
        // Applications listing is null, so the failure shows only in the second.
        const int stock = attach(scenario({{"afc2", false}, {"files", files}}));
        QVERIFY(stock);
        QCOMPARE(getDeviceFolderSize(Sim::handle(stock), "private/var/mobile/Media/DCIM"), int64_t(0));
        QVERIFY(!listApplicationsFolder(Sim::handle(stock)));
        Sim::detach(stock);
    }
};

// Provides main() with a QCoreApplication and no GUI, so the tests run without a display. The moc
// output is included after it because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestAppCommands)
#include "tst_appcommands.moc"
