// Debian's stock clients (libimobiledevice-utils, ideviceinstaller) against the device on the
// wire: what they print is compared with the scenario the device serves.
#include "ipabuilder.h"
#include "plistfixture.h"
#include "testenv.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Empty parts are dropped, so the newline that ends a client's output adds no entry: "a\nb\n"
// gives two strings, not three. Blank lines in the middle vanish as well.
QStringList lines(const QByteArray &output)
{
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString describe(const WireDeviceProcess::Run &run)
{
    // The texts go in through one arg() call with two strings, which fills %2 and %3 in a single
    // pass. With one call for each, a "%3" printed by the client would be taken for the next place
    // marker.
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.exitCode)
        .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err));
}

} // namespace

// The tests share one device, started in initTestCase() and stopped in cleanupTestCase(), and
// reach it through ok(). What a test changes on it is seen by those after it, so
// installsThenUninstalls() takes its app away again. otherScenarios() needs other settings and
// starts a device of its own for each row.
class TstStockClients : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void listsTheDevice();
    void deviceValues_data();
    void deviceValues();
    void validatesThePairing();
    void listsTheUserApps();
    void installsThenUninstalls_data();
    void installsThenUninstalls();
    void otherScenarios_data();
    void otherScenarios();

private:
    WireDeviceProcess::Run ok(const QString &program, const QStringList &arguments);

    // Holds the scenario file and the built package. It is declared before m_device, so it is
    // destroyed after it, and the files outlast the process object that was given their paths.
    QTemporaryDir m_folder;
    WireDeviceProcess m_device;
};

void TstStockClients::initTestCase()
{
    // Looked up before anything starts, so a missing tool shows as one clear message. A failure
    // here makes QtTest skip the test functions.
    for (const char *tool : {"idevice_id", "ideviceinfo", "idevicepair", "ideviceinstaller"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 "the stock clients are missing: run tools/setup.sh");
    QVERIFY(m_folder.isValid());
    const QString scenario = m_folder.filePath(QStringLiteral("scenario.json"));
    QFile file(scenario);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(WireScenario::device()).toJson());
    // Closing writes out what QFile still buffers; the device must find the whole JSON when it is
    // started with this path.
    file.close();
    QVERIFY2(m_device.start(scenario), m_device.errorOutput().constData());
}

void TstStockClients::cleanupTestCase()
{
    // The device ends by itself on SIGTERM, whatever its clients did.
    QVERIFY(m_device.stop());
}

// Runs a client on the shared device and, when it hangs or fails, logs the command line with its
// output. It does not fail the test: QVERIFY and QCOMPARE leave only the function they stand in,
// so the callers check the returned run themselves.
WireDeviceProcess::Run TstStockClients::ok(const QString &program, const QStringList &arguments)
{
    const WireDeviceProcess::Run run = m_device.run(program, arguments);
    const QString text =
        program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QLatin1Char('\n') + describe(run);
    if (!run.finished || run.exitCode != 0)
        qWarning("%s", qPrintable(text));
    return run;
}

void TstStockClients::listsTheDevice()
{
    const WireDeviceProcess::Run run = ok(QStringLiteral("idevice_id"), {QStringLiteral("-l")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(lines(run.out), QStringList{WireScenario::kUdid});
}

// The expected lines are mostly built from the scenario itself, so they follow a change made
// there. With "exact" the output must be the expected list and nothing else; without it each
// expected line must appear somewhere, and further lines are allowed.
void TstStockClients::deviceValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("exact");

    const QJsonObject device = WireScenario::device();
    QStringList all;
    const QJsonObject values = device.value("values").toObject();
    // The scenario's values must be strings: toString() turns any other JSON type into an empty
    // text, and the line "Key: " left over would then match whatever value is printed.
    for (auto it = values.begin(); it != values.end(); ++it)
        all << it.key() + QStringLiteral(": ") + it.value().toString();
    // The name stands beside "values" in the scenario, not inside it, so the loop above does not
    // reach it.
    all << QStringLiteral("DeviceName: ") + device.value("name").toString();
    // The key the computer pairs with, which the device makes at start.
    all << QStringLiteral("DevicePublicKey: ");
    QTest::newRow("all values") << QStringList() << all << false;

    // Asked for a single key, the client prints the bare value without "ProductVersion: " before
    // it, so the whole output can be compared.
    QTest::newRow("one key") << QStringList{QStringLiteral("-k"), QStringLiteral("ProductVersion")}
                             << QStringList{QStringLiteral("6.1.3")} << true;
    QTest::newRow("a name in Chinese") << QStringList{QStringLiteral("-k"), QStringLiteral("DeviceName")}
                                       << QStringList{device.value("name").toString()} << true;

    QStringList usage;
    const QJsonObject diskUsage = device.value("diskUsage").toObject();
    // JSON numbers arrive as doubles, and QString::number() would write the double 10000000000 as
    // "1e+10". Going through qint64 gives the plain digits that the client prints.
    for (auto it = diskUsage.begin(); it != diskUsage.end(); ++it)
        usage << it.key() + QStringLiteral(": ") + QString::number(qint64(it.value().toDouble()));
    QTest::newRow("disk usage") << QStringList{QStringLiteral("-q"), QStringLiteral("com.apple.disk_usage")} << usage
                                << false;
}

void TstStockClients::deviceValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QFETCH(bool, exact);
    const WireDeviceProcess::Run run = ok(QStringLiteral("ideviceinfo"), arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QStringList printed = lines(run.out);
    if (exact) {
        QCOMPARE(printed, expected);
        return;
    }
    for (const QString &line : expected) {
        const bool found = std::any_of(printed.begin(), printed.end(), [&](const QString &p) {
            // An expected line ending in ": " stands for a value not known beforehand and matches
            // as a prefix, as "DevicePublicKey: " does. Other lines must match whole, so
            // "ProductVersion: 6.1" would not pass for "ProductVersion: 6.1.3".
            return line.endsWith(QLatin1String(": ")) ? p.startsWith(line) : p == line;
        });
        QVERIFY2(found, qPrintable(line + QStringLiteral(" not in\n") + QString::fromUtf8(run.out)));
    }
}

void TstStockClients::validatesThePairing()
{
    const WireDeviceProcess::Run run = ok(QStringLiteral("idevicepair"), {QStringLiteral("validate")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(lines(run.out),
             QStringList{QStringLiteral("SUCCESS: Validated pairing with device ") + WireScenario::kUdid});
}

void TstStockClients::listsTheUserApps()
{
    const WireDeviceProcess::Run run = ok(QStringLiteral("ideviceinstaller"), {QStringLiteral("-l")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // The user apps only, as "identifier, "CFBundleVersion", "display name"" (the identifier
    // when the app has no display name); the system app stays out.
    QCOMPARE(lines(run.out),
             (QStringList{QStringLiteral("CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName"),
                          QStringLiteral("com.example.reader, \"45\", \"阅读器\""),
                          QStringLiteral("com.example.chess, \"1.0.3\", \"com.example.chess\"")}));
}

void TstStockClients::installsThenUninstalls_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList();
    // The installer waits for the device's notification that the app came and went.
    QTest::newRow("notified") << QStringList{QStringLiteral("-w")};
}

// Installs a small app, finds it in the listing, removes it and checks that it is gone, so the
// next row starts from the same list of apps. A check that fails halfway returns at once and skips
// the removal.
void TstStockClients::installsThenUninstalls()
{
    QFETCH(QStringList, options);
    const QVariantMap info{{"CFBundleIdentifier", "com.example.wired"},
                           {"CFBundleExecutable", "Wired"},
                           {"CFBundleName", "Wired"},
                           {"CFBundleDisplayName", QStringLiteral("有线")},
                           {"CFBundleVersion", "7.1"},
                           {"CFBundleShortVersionString", "7.1"}};
    // Both rows build the package at this same path; it goes away with the temporary folder.
    const QString package = m_folder.filePath(QStringLiteral("Wired.ipa"));
    QVERIFY(IpaBuilder()
                .add("Payload/Wired.app/Info.plist", makePlist(info, false))
                .add("Payload/Wired.app/Wired", QByteArray(300000, 'x'))
                .write(package));

    WireDeviceProcess::Run run =
        ok(QStringLiteral("ideviceinstaller"), options + QStringList{QStringLiteral("-i"), package});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // The exit status is not enough: the installer can give up on an upload and still end with 0.
    // The text it prints on completion settles it.
    QVERIFY2(run.out.contains("Install: Complete"), qPrintable(describe(run)));

    run = ok(QStringLiteral("ideviceinstaller"), {QStringLiteral("-l")});
    QCOMPARE(run.exitCode, 0);
    // This is the list's contains(), which compares whole lines, so the version and the display
    // name from the Info.plist must have come through too, not just the identifier.
    QVERIFY2(lines(run.out).contains(QStringLiteral("com.example.wired, \"7.1\", \"有线\"")),
             qPrintable(describe(run)));

    run = ok(QStringLiteral("ideviceinstaller"),
             options + QStringList{QStringLiteral("-U"), QStringLiteral("com.example.wired")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("Uninstall: Complete"), qPrintable(describe(run)));

    run = ok(QStringLiteral("ideviceinstaller"), {QStringLiteral("-l")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(!run.out.contains("com.example.wired"), qPrintable(describe(run)));
    // An empty listing would also lack the removed app. Finding an app that was there from the
    // start shows that the listing itself worked.
    QVERIFY(run.out.contains("com.example.reader"));
}

void TstStockClients::otherScenarios_data()
{
    QTest::addColumn<QString>("scenario"); // a file, JSON text, or none: the device's default
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    const QString info = QStringLiteral("ideviceinfo");
    QTest::newRow("no scenario named: the jailbroken one")
        << QString() << info << QStringList{QStringLiteral("-k"), QStringLiteral("DeviceName")}
        << QStringList{QStringLiteral("Test iPhone 4S")};
    // Read from the source tree, so this row also checks the scenario file as it is kept there.
    const QString stock = TestEnv::sourceDir() + QStringLiteral("/platform/simdevice/scenarios/stock-device.json");
    QTest::newRow("the stock scenario")
        << stock << QStringLiteral("ideviceinstaller") << QStringList{QStringLiteral("-l")}
        << QStringList{QStringLiteral("CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName"),
                       QStringLiteral("com.example.notes, \"12\", \"笔记\""),
                       QStringLiteral("com.example.weather, \"3.0\", \"com.example.weather\"")};
    // A newer system: the client takes TLS 1.3 rather than capping itself at TLS 1.0.
    QJsonObject newer = WireScenario::device();
    // toObject() returns a copy, so the changed values must be inserted into the device again;
    // otherwise it would keep its old ProductVersion.
    QJsonObject values = newer.value(QStringLiteral("values")).toObject();
    values.insert(QStringLiteral("ProductVersion"), QStringLiteral("17.4"));
    newer.insert(QStringLiteral("values"), values);
    QTest::newRow("a newer system") << QString::fromUtf8(QJsonDocument(newer).toJson(QJsonDocument::Compact)) << info
                                    << QStringList{QStringLiteral("-k"), QStringLiteral("ProductVersion")}
                                    << QStringList{QStringLiteral("17.4")};
}

// Each row's device runs beside the shared one, which is stopped only in cleanupTestCase(). Output
// is compared whole, so an extra app or a different order fails the row.
void TstStockClients::otherScenarios()
{
    QFETCH(QString, scenario);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    WireDeviceProcess device;
    QVERIFY2(device.start(scenario), device.errorOutput().constData());
    const WireDeviceProcess::Run run = device.run(program, arguments);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(lines(run.out), expected);
    QVERIFY(device.stop());
}

QTEST_GUILESS_MAIN(TstStockClients)
#include "tst_stockclients.moc"
