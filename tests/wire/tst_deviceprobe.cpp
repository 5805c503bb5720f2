// The probe (tools/deviceprobe) through the program's device library for real devices
// against the device on the wire: device events, the session with TLS, value reads, the
// installation and springboard services through the library's relay, and both file services.
// Each part it could not read says why once, and a device it read nothing of ends it non-zero.
#include "testenv.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <MobileDevice.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

class TstDeviceProbe : public QObject
{
    Q_OBJECT

private slots:
    void probe_data();
    void probe();
};

void TstDeviceProbe::probe_data()
{
    QTest::addColumn<QJsonObject>("device");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("timeoutMs"); // the library's wait for the device; 0: its own

    QJsonObject device = WireScenario::device();
    QTest::newRow("paired") << device
                            << QStringList{QStringLiteral("A device is attached."),
                                           QStringLiteral("  DeviceName       Wire 的 iPhone"),
                                           QStringLiteral("  ProductVersion   6.1.3"),
                                           QStringLiteral("  UniqueDeviceID   ") + WireScenario::kUdid,
                                           QStringLiteral("  TotalDiskCapacity      16000000000"),
                                           QStringLiteral("  TotalDataAvailable     10000000000"),
                                           QStringLiteral("  2 apps"),
                                           QStringLiteral("Icon of com.example.reader: received"),
                                           QStringLiteral("File service com.apple.afc: 1 entries in /"),
                                           QStringLiteral("File service com.apple.afc2: 2 entries in /Applications "
                                                          "(Cydia.app present)")}
                            << 0 << 0;

    // Services that ask for TLS of their own: the library's relay carries them encrypted.
    QJsonObject tls = device;
    tls.insert(QStringLiteral("faults"),
               QJsonArray{QJsonObject{{"fault", "serviceSsl"}, {"service", "installation_proxy"}},
                          QJsonObject{{"fault", "serviceSsl"}, {"service", "springboardservices"}}});
    QTest::newRow("services in TLS") << tls
                                     << QStringList{QStringLiteral("  com.example.reader"), QStringLiteral("  2 apps"),
                                                    QStringLiteral("Icon of com.example.reader: received")}
                                     << 0 << 0;

    // Unplugged in the middle of an encrypted exchange: that listing fails, the probe goes on.
    QJsonObject hangUp = tls;
    QJsonArray hangUpFaults = hangUp.value(QStringLiteral("faults")).toArray();
    hangUpFaults.append(QJsonObject{{"fault", "hangUp"}, {"service", "installation_proxy"}, {"arg", 0}});
    hangUp.insert(QStringLiteral("faults"), hangUpFaults);
    QTest::newRow("a service in TLS hangs up")
        << hangUp
        << QStringList{QStringLiteral("  (the replies stopped before \"Complete\")"), QStringLiteral("  0 apps"),
                       QStringLiteral("File service com.apple.afc2: 2 entries in /Applications (Cydia.app present)")}
        << 0 << 0;

    // A device of today takes no TLS below 1.2, in the session or a service's own.
    QJsonObject modern = tls;
    QJsonObject values = modern.value(QStringLiteral("values")).toObject();
    values.insert(QStringLiteral("ProductVersion"), QStringLiteral("16.7.2"));
    modern.insert(QStringLiteral("values"), values);
    QJsonArray faults = modern.value(QStringLiteral("faults")).toArray();
    faults.append(QJsonObject{{"fault", "modernTlsOnly"}, {"service", "lockdown"}});
    modern.insert(QStringLiteral("faults"), faults);
    QTest::newRow("TLS 1.2 and up only")
        << modern
        << QStringList{QStringLiteral("  ProductVersion   16.7.2"),
                       QStringLiteral("  TotalDataAvailable     10000000000"), QStringLiteral("  2 apps"),
                       QStringLiteral("Icon of com.example.reader: received"),
                       QStringLiteral("File service com.apple.afc2: 2 entries in /Applications (Cydia.app present)")}
        << 0 << 0;

    // Replies no client should take: the library gives up on that connection, and the next one
    // is read as usual.
    QJsonObject deep = device;
    deep.insert(QStringLiteral("faults"),
                QJsonArray{QJsonObject{{"fault", "deepValue"}, {"service", "lockdown"}, {"arg", 200000}}});
    const QStringList sessionLost{QStringLiteral("Device values: not read, starting a session failed"),
                                  QStringLiteral("  2 apps"),
                                  QStringLiteral("the pairing may have been reset on the device")};
    QTest::newRow("a value nested without end") << deep << sessionLost << 0 << 0;
    QJsonObject huge = device;
    huge.insert(QStringLiteral("faults"), QJsonArray{QJsonObject{{"fault", "oversized"}, {"service", "lockdown"}}});
    QTest::newRow("a reply claiming nearly 4 GiB") << huge << sessionLost << 0 << 0;

    // Someone else in the device's place: no session with a peer that is not the paired device.
    QJsonObject stranger = device;
    stranger.insert(QStringLiteral("faults"), QJsonArray{QJsonObject{{"fault", "stranger"}, {"service", "lockdown"}}});
    QTest::newRow("a stranger in the device's place")
        << stranger
        << QStringList{QStringLiteral("Device values: not read, starting a session failed"),
                       QStringLiteral("Installed apps: not read, starting a session failed"),
                       QStringLiteral("File service com.apple.afc2: not read, starting a session failed"),
                       QStringLiteral("Nothing could be read from the device.")}
        << 3 << 0;

    QJsonObject stock = device;
    stock.insert(QStringLiteral("afc2"), false);
    QTest::newRow("stock") << stock
                           << QStringList{QStringLiteral("  2 apps"),
                                          QStringLiteral("File service com.apple.afc: 1 entries in /"),
                                          QStringLiteral("File service com.apple.afc2: not available")}
                           << 0 << 0;

    // A device that misbehaves: every wait ends by the library's deadline (a short one here),
    // that step fails as the probe says, and the probe goes on to its end.
    const auto faulty = [&device](std::initializer_list<QJsonObject> faults) {
        QJsonObject d = device;
        QJsonArray list;
        for (const QJsonObject &f : faults)
            list.append(f);
        d.insert(QStringLiteral("faults"), list);
        return d;
    };
    const int shortWait = 1500;
    const auto sessionFailed = [](const char *part, int error) {
        return QStringLiteral("%1: not read, starting a session failed (%2).").arg(QLatin1String(part)).arg(error);
    };
    const QStringList noSession{sessionFailed("Device values", MDERR_TIMEOUT),
                                sessionFailed("Installed apps", MDERR_TIMEOUT),
                                sessionFailed("File service com.apple.afc2", MDERR_TIMEOUT),
                                QStringLiteral("Nothing could be read from the device.")};
    QTest::newRow("lockdownd trickles") << faulty({{{"fault", "trickle"}, {"service", "lockdown"}, {"arg", 1000}}})
                                        << noSession << 3 << shortWait;
    QTest::newRow("lockdownd announces 4 MB and trickles them")
        << faulty({{{"fault", "oversized"}, {"service", "lockdown"}, {"arg", 4 << 20}},
                   {{"fault", "trickle"}, {"service", "lockdown"}, {"arg", 1000}}})
        << noSession << 3 << shortWait;
    QTest::newRow("the session's TLS handshake unanswered")
        << faulty({{{"fault", "silentHandshake"}, {"service", "lockdown"}}})
        << QStringList{sessionFailed("Device values", MDERR_TIMEOUT), QStringLiteral("  2 apps")} << 0 << shortWait;
    QTest::newRow("a service's TLS handshake unanswered")
        << faulty({{{"fault", "serviceSsl"}, {"service", "installation_proxy"}},
                   {{"fault", "silentHandshake"}, {"service", "installation_proxy"}}})
        << QStringList{QStringLiteral("  TotalDataAvailable     10000000000"),
                       QStringLiteral("Installed apps: not read, the installation service did not start."),
                       QStringLiteral("File service com.apple.afc2: 2 entries in /Applications (Cydia.app present)")}
        << 0 << shortWait;
    QTest::newRow("the file service trickles")
        << faulty({{{"fault", "trickle"}, {"service", "afc2"}, {"arg", 1000}}})
        << QStringList{QStringLiteral("  2 apps"),
                       QStringLiteral("File service com.apple.afc2: 0 entries in /Applications")}
        << 0 << shortWait;
    QTest::newRow("usbmuxd trickles its answers about the device")
        << faulty({{{"fault", "trickle"}, {"service", "usbmuxd"}, {"arg", 1000}}})
        << QStringList{QStringLiteral("A device is attached."), QStringLiteral("Connecting to the device failed"),
                       QStringLiteral("Nothing could be read from the device.")}
        << 3 << shortWait;
    // usbmuxd's list and announcement of a device nested without end: refused unparsed, and the
    // next device's announcement read as usual.
    QJsonObject second = device;
    QJsonObject secondValues = second.value(QStringLiteral("values")).toObject();
    secondValues.insert(QStringLiteral("UniqueDeviceID"), QStringLiteral("00008030-001a2b3c4d5e6f70"));
    second.insert(QStringLiteral("values"), secondValues);
    second.insert(QStringLiteral("name"), QStringLiteral("Second iPhone"));
    QTest::newRow("a device record nested 200000 deep")
        << QJsonObject{{"devices",
                        QJsonArray{faulty({{{"fault", "deepRecord"}, {"service", "usbmuxd"}, {"arg", 200000}}}),
                                   second}}}
        << QStringList{QStringLiteral("A device is attached."), QStringLiteral("  DeviceName       Second iPhone"),
                       QStringLiteral("  2 apps")}
        << 0 << 0;
    // Someone in the place of the paired phone, without its keys: no session in the clear.
    QTest::newRow("a session without TLS") << faulty({{{"fault", "plainSession"}, {"service", "lockdown"}}})
                                           << QStringList{sessionFailed("Device values", MDERR_SESSION_INSECURE),
                                                          sessionFailed("Installed apps", MDERR_SESSION_INSECURE),
                                                          QStringLiteral("Nothing could be read from the device.")}
                                           << 3 << 0;

    QJsonObject unpaired = device;
    unpaired.insert(QStringLiteral("paired"), false);
    QTest::newRow("not paired") << unpaired
                                << QStringList{QStringLiteral("A device is attached."),
                                               QStringLiteral("The device is not paired with this computer"),
                                               QStringLiteral("Nothing could be read from the device.")}
                                << 3 << 0;
}

void TstDeviceProbe::probe()
{
    QFETCH(QJsonObject, device);
    QFETCH(QStringList, expected);
    QFETCH(int, exitCode);
    QFETCH(int, timeoutMs);

    WireDeviceProcess wire;
    QVERIFY2(wire.start(QString::fromUtf8(QJsonDocument(device).toJson(QJsonDocument::Compact))),
             wire.errorOutput().constData());
    if (timeoutMs > 0)
        qputenv("QUILLON_TEST_DEVICE_TIMEOUT_MS", QByteArray::number(timeoutMs));
    else
        qunsetenv("QUILLON_TEST_DEVICE_TIMEOUT_MS");
    // --wait is the probe's hang guard for the first device event, not a speed check.
    const WireDeviceProcess::Run run = wire.run(
        TestEnv::buildDir() + QStringLiteral("/tools/deviceprobe/device-probe"),
        {TestEnv::platformDir() + QStringLiteral("/mobiledevice"), QStringLiteral("--wait"), QStringLiteral("120")});
    const QString output = QString::fromUtf8(run.out);
    QVERIFY2(run.finished, qPrintable(output));
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + QStringLiteral("\n") + output));
    for (const QString &line : expected)
        QVERIFY2(output.contains(line), qPrintable(line + QStringLiteral("\nnot in:\n") + output));
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(QSet<QString>(lines.begin(), lines.end()).size() == lines.size(),
             qPrintable(QStringLiteral("a line said twice:\n") + output));
    // Not where usbmuxd's list is hostile: libusbmuxd parses it before the stock client sees it.
    if (device.value(QStringLiteral("paired")).toBool(true) && timeoutMs == 0
        && !device.contains(QStringLiteral("devices"))) {
        // The stock client reads the same device in a session.
        const WireDeviceProcess::Run stock =
            wire.run(QStringLiteral("ideviceinfo"), {QStringLiteral("-q"), QStringLiteral("com.apple.disk_usage")});
        QVERIFY2(stock.finished && stock.exitCode == 0, stock.out + stock.err);
        QVERIFY(stock.out.contains("TotalDataAvailable: 10000000000"));
    }
    QVERIFY(wire.stop());
}

QTEST_GUILESS_MAIN(TstDeviceProbe)
#include "tst_deviceprobe.moc"
