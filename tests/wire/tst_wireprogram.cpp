// The built program, as a user starts it, with a phone on the wire that misbehaves: the program
// goes on through what the phone does and ends cleanly when asked to, by itself, its state saved,
// whatever the phone is doing at that moment.
#include "plistfixture.h"
#include "testenv.h"
#include "testfiles.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Hang guards for a loaded machine, never speed checks.
constexpr int kGuardMs = 120000;
// A user's quit ends within this long, whatever the phone does (the program's own quit takes a
// fraction of it with every core busy).
constexpr int kQuitMs = 10000;

// What the quit writes, in the program's data folder.
const QStringList kStateFiles{QStringLiteral("settings.xml"), QStringLiteral("DownloadTasks.xml"),
                              QStringLiteral("DownloadedAppInfos.xml")};

QString dataFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Varnel/Quillon");
}

QString program()
{
    return QFileInfo(TestEnv::buildDir() + QStringLiteral("/quillon")).canonicalFilePath();
}

// The signals the process ignores, as the kernel reports them.
quint64 ignoredSignals(qint64 pid)
{
    const QByteArray status = TestFiles::readAll(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("SigIgn:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

} // namespace

class TestWireProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

    // The requests the device received so far.
    QVariantList requests(WireDeviceProcess &wire)
    {
        const QString file = m_folder.filePath(QStringLiteral("requests.plist"));
        if (!wire.command(QStringLiteral("log 1 ") + file))
            return {};
        return readPlist(TestFiles::readAll(file)).toList();
    }
    // True once the device was asked for the icons of its apps: the program is past its first
    // reading of the phone and its app list.
    bool listedWithIcons(WireDeviceProcess &wire)
    {
        const QVariantList all = requests(wire);
        return std::any_of(all.begin(), all.end(), [](const QVariant &entry) {
            return entry.toMap().value(QStringLiteral("Service")).toString()
                == QStringLiteral("com.apple.springboardservices");
        });
    }

    // True once device `number` was asked something of `service`, directly or as lockdown's
    // StartService for it ("lockdown": anything of lockdown).
    bool asked(WireDeviceProcess &wire, const QString &service, int number = 1)
    {
        const QString file = m_folder.filePath(QStringLiteral("requests.plist"));
        if (!wire.command(QStringLiteral("log %1 %2").arg(number).arg(file)))
            return false;
        const QVariantList all = readPlist(TestFiles::readAll(file)).toList();
        return std::any_of(all.begin(), all.end(), [&](const QVariant &entry) {
            const QVariantMap map = entry.toMap();
            return map.value(QStringLiteral("Service")).toString() == service
                || map.value(QStringLiteral("Request")).toMap().value(QStringLiteral("Service")).toString() == service;
        });
    }

    void start(QProcess &run, const WireDeviceProcess &wire)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"), wire.address());
        env.insert(QStringLiteral("QUILLON_TEST_MSGBOX"), QStringLiteral("auto:0"));
        // No store: its requests fail at once.
        env.insert(QStringLiteral("TESSALY_STORE_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("TESSALY_API_URL"), QStringLiteral("http://127.0.0.1:9"));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(program(), {});
    }

    // Ends the program as a desktop session does, and tells how it ended.
    static QString endProgram(QProcess &run)
    {
        ::kill(pid_t(run.processId()), SIGTERM);
        if (!run.waitForFinished(kGuardMs))
            return QStringLiteral("the quit hangs");
        if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
            return QStringLiteral("ended with status %1, code %2").arg(run.exitStatus()).arg(run.exitCode());
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
    }

    // The phone hangs up on an encrypted file service while the program reads it at attach (a
    // phone unplugged at that moment): the program goes on to its app list and quits cleanly.
    void survivesHangUpInTls()
    {
        QJsonObject device = WireScenario::device();
        device.insert(QStringLiteral("faults"),
                      QJsonArray{QJsonObject{{"fault", "serviceSsl"}, {"service", "afc2"}},
                                 QJsonObject{{"fault", "hangUp"}, {"service", "afc2"}, {"arg", 0}}});
        WireDeviceProcess wire;
        QVERIFY2(wire.start(QString::fromUtf8(QJsonDocument(device).toJson(QJsonDocument::Compact))),
                 wire.errorOutput().constData());
        QProcess run;
        start(run, wire);
        QVERIFY(run.waitForStarted(kGuardMs));
        QTRY_VERIFY_WITH_TIMEOUT(run.state() != QProcess::Running || listedWithIcons(wire), kGuardMs);
        QVERIFY2(
            run.state() == QProcess::Running,
            qPrintable(
                QStringLiteral("the program ended: status %1, code %2").arg(run.exitStatus()).arg(run.exitCode())));
        // No write of any library on any thread can end it by a broken pipe.
        QVERIFY(ignoredSignals(run.processId()) & (quint64(1) << (SIGPIPE - 1)));
        const QString ended = endProgram(run);
        QVERIFY2(ended.isEmpty(), qPrintable(ended));
        QVERIFY(wire.stop());
    }

    // SIGTERM while the program is in the middle of what a misbehaving phone does: the program
    // ends by itself within the quit's bound, by no signal, with its state written. Each row waits
    // until the phone has been asked what it misbehaves on (the device worker or the event thread
    // is in that exchange), then quits.
    void quitsWhateverThePhoneDoes_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QString>("service"); // asked before the quit
        QTest::addColumn<int>("device"); // the one asked, in the scenario's order

        const auto faulty = [](std::initializer_list<QJsonObject> faults) {
            QJsonObject device = WireScenario::device();
            QJsonArray list;
            for (const QJsonObject &fault : faults)
                list.append(fault);
            device.insert(QStringLiteral("faults"), list);
            return device;
        };
        const QString lockdown = QStringLiteral("lockdown");
        const QString installation = QStringLiteral("com.apple.mobile.installation_proxy");
        QTest::newRow("an encrypted service hangs up as it is written to")
            << faulty({{{"fault", "serviceSsl"}, {"service", "installation_proxy"}},
                       {{"fault", "hangUp"}, {"service", "installation_proxy"}, {"arg", 0}}})
            << installation << 1;
        // A byte every 25 s: no wait for one piece of a reply ever runs out.
        QTest::newRow("lockdownd trickles")
            << faulty({{{"fault", "trickle"}, {"service", "lockdown"}, {"arg", 25000}}}) << lockdown << 1;
        QTest::newRow("lockdownd announces 4 MB and trickles them")
            << faulty({{{"fault", "oversized"}, {"service", "lockdown"}, {"arg", 4 << 20}},
                       {{"fault", "trickle"}, {"service", "lockdown"}, {"arg", 1000}}})
            << lockdown << 1;
        // Stalls hold their reply until the program hangs up.
        QTest::newRow("lockdownd stalls")
            << faulty({{{"fault", "stall"}, {"service", "lockdown"}, {"arg", 0}}}) << lockdown << 1;
        QTest::newRow("the installation service stalls inside TLS")
            << faulty({{{"fault", "serviceSsl"}, {"service", "installation_proxy"}},
                       {{"fault", "stall"}, {"service", "installation_proxy"}, {"arg", 0}}})
            << installation << 1;
        QTest::newRow("the file service stalls")
            << faulty({{{"fault", "stall"}, {"service", "afc2"}, {"arg", 0}}}) << QStringLiteral("com.apple.afc2") << 1;
        QTest::newRow("a service's TLS handshake unanswered")
            << faulty({{{"fault", "serviceSsl"}, {"service", "installation_proxy"}},
                       {{"fault", "silentHandshake"}, {"service", "installation_proxy"}}})
            << installation << 1;
        QTest::newRow("the session's TLS handshake unanswered")
            << faulty({{{"fault", "silentHandshake"}, {"service", "lockdown"}}}) << lockdown << 1;
        QTest::newRow("a session without TLS")
            << faulty({{{"fault", "plainSession"}, {"service", "lockdown"}}}) << lockdown << 1;

        // usbmuxd's record of the first phone nested without end; the second is read.
        QJsonObject second = WireScenario::device();
        QJsonObject values = second.value(QStringLiteral("values")).toObject();
        values.insert(QStringLiteral("UniqueDeviceID"), QStringLiteral("00008030-001a2b3c4d5e6f70"));
        second.insert(QStringLiteral("values"), values);
        QTest::newRow("a device record nested 200000 deep")
            << QJsonObject{{"devices",
                            QJsonArray{faulty({{{"fault", "deepRecord"}, {"service", "usbmuxd"}, {"arg", 200000}}}),
                                       second}}}
            << QStringLiteral("com.apple.springboardservices") << 2;

        // Sizes no phone has: a name of three megabytes, a hundred thousand apps.
        const QString huge(3 * 1024 * 1024, QLatin1Char('n'));
        QJsonObject big = WireScenario::device();
        big.insert(QStringLiteral("name"), huge);
        big.insert(QStringLiteral("apps"),
                   QJsonArray{QJsonObject{{"CFBundleIdentifier", "com.example.huge"},
                                          {"CFBundleName", huge},
                                          {"CFBundleDisplayName", huge},
                                          {"CFBundleVersion", "1.0"},
                                          {"icon", "none"}}});
        big.insert(QStringLiteral("generatedApps"),
                   QJsonObject{{"count", 100000}, {"prefix", "com.example.many"}, {"name", "Many"}, {"icon", "none"}});
        big.insert(QStringLiteral("browsePageSize"), 500);
        QTest::newRow("sizes no phone has") << big << installation << 1;
    }
    void quitsWhateverThePhoneDoes()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, service);
        QFETCH(int, device);
        // A file: some scenarios are longer than a command line takes.
        QFile file(m_folder.filePath(QStringLiteral("scenario.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QJsonDocument(scenario).toJson(QJsonDocument::Compact)) > 0);
        file.close();
        WireDeviceProcess wire;
        QVERIFY2(wire.start(file.fileName()), wire.errorOutput().constData());
        QProcess run;
        start(run, wire);
        QVERIFY(run.waitForStarted(kGuardMs));
        QTRY_VERIFY_WITH_TIMEOUT(run.state() != QProcess::Running || asked(wire, service, device), kGuardMs);
        QVERIFY2(
            run.state() == QProcess::Running,
            qPrintable(
                QStringLiteral("the program ended: status %1, code %2").arg(run.exitStatus()).arg(run.exitCode())));

        // What is found after the quit is what the quit wrote.
        for (const QString &name : kStateFiles)
            QFile::remove(QDir(dataFolder()).filePath(name));
        QElapsedTimer quit;
        quit.start();
        ::kill(pid_t(run.processId()), SIGTERM);
        const bool ended = run.waitForFinished(kGuardMs);
        const qint64 took = quit.elapsed();
        if (!ended)
            run.kill();
        QVERIFY2(ended, "the quit hangs");
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 qPrintable(QStringLiteral("ended with status %1, code %2").arg(run.exitStatus()).arg(run.exitCode())));
        QVERIFY2(took < kQuitMs, qPrintable(QStringLiteral("the quit took %1 ms").arg(took)));
        for (const QString &name : kStateFiles)
            QVERIFY2(QFile::exists(QDir(dataFolder()).filePath(name)),
                     qPrintable(name + QStringLiteral(" not written")));
        QVERIFY(wire.stop());
    }
};

QTEST_GUILESS_MAIN(TestWireProgram)
#include "tst_wireprogram.moc"
