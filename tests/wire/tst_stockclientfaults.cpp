// The device on the wire playing its faults to Debian's stock clients: each client fails
// cleanly (it ends by itself, says why, and is not killed by a signal), and the device serves
// on: the same call succeeds once the fault is over, and the device ends cleanly on SIGTERM.
#include "ipabuilder.h"
#include "plistfixture.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString describe(const WireDeviceProcess::Run &run)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.exitCode)
        .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err));
}

QString scenarioText(const QJsonObject &device)
{
    return QString::fromUtf8(QJsonDocument(device).toJson(QJsonDocument::Compact));
}

} // namespace

class TstStockClientFaults : public QObject
{
    Q_OBJECT

private slots:
    void clientFailsCleanly_data();
    void clientFailsCleanly();
    void clientReadsThrough_data();
    void clientReadsThrough();
    void unpluggedMidUpload();
};

void TstStockClientFaults::clientFailsCleanly_data()
{
    QTest::addColumn<QJsonObject>("device");
    QTest::addColumn<QStringList>("faults"); // control commands before the call
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("recovery"); // control commands that end the fault

    const QJsonObject paired = WireScenario::device();
    QJsonObject unpaired = paired;
    unpaired.insert(QStringLiteral("paired"), false);
    QJsonObject seven = paired;
    QJsonObject values = seven.value(QStringLiteral("values")).toObject();
    values.insert(QStringLiteral("ProductVersion"), QStringLiteral("7.0.4"));
    seven.insert(QStringLiteral("values"), values);
    const QString info = QStringLiteral("ideviceinfo");
    const QStringList version{QStringLiteral("-k"), QStringLiteral("ProductVersion")};

    // Not paired: the computer pairs first, and the device waits for the user to trust it.
    QTest::newRow("not paired, trust pending")
        << unpaired << QStringList{QStringLiteral("fault 1 pairingPending lockdown")} << info << version
        << QStringLiteral("Pairing dialog response pending") << QStringList{QStringLiteral("trust 1")};
    QTest::newRow("pairing refused") << unpaired << QStringList{QStringLiteral("fault 1 pairingRefused lockdown")}
                                     << QStringLiteral("idevicepair") << QStringList{QStringLiteral("pair")}
                                     << QStringLiteral("said that the user denied the trust dialog")
                                     << QStringList{QStringLiteral("clear 1")};
    // A device that has forgotten this computer (a newer system: no second pairing by itself).
    QTest::newRow("forgotten by the device")
        << seven << QStringList{QStringLiteral("fault 1 unpaired lockdown")} << info << version
        << QStringLiteral("Could not connect to lockdownd") << QStringList{QStringLiteral("clear 1")};
    QTest::newRow("TLS refused") << paired << QStringList{QStringLiteral("fault 1 tlsRefused lockdown")} << info
                                 << version << QStringLiteral("SSL error") << QStringList{QStringLiteral("clear 1")};
    QTest::newRow("lockdownd refuses connections")
        << paired << QStringList{QStringLiteral("fault 1 connectFails lockdown")} << info << version
        << QStringLiteral("Could not connect to lockdownd") << QStringList{QStringLiteral("clear 1")};
    // One reply cut off, then the connection dropped: once only.
    QTest::newRow("lockdownd drops mid-reply")
        << paired << QStringList{QStringLiteral("fault 1 closeMidBody lockdown")} << info << version
        << QStringLiteral("Could not connect to lockdownd") << QStringList();
    // Unplugged while the computer writes its first request: once only.
    QTest::newRow("lockdownd hangs up mid-request")
        << paired << QStringList{QStringLiteral("fault 1 hangUp lockdown 10")} << info << version
        << QStringLiteral("Could not connect to lockdownd") << QStringList();
    // The listing that waits for the whole reply: ideviceinstaller 1.1.1's other listing reads
    // its replies on a thread that ends silently when the connection drops, and then waits forever.
    QTest::newRow("installation service drops mid-reply")
        << paired << QStringList{QStringLiteral("fault 1 closeMidBody installation_proxy")}
        << QStringLiteral("ideviceinstaller")
        << QStringList{QStringLiteral("-l"), QStringLiteral("-o"), QStringLiteral("xml")}
        << QStringLiteral("invalid plist") << QStringList();
}

void TstStockClientFaults::clientFailsCleanly()
{
    QFETCH(QJsonObject, device);
    QFETCH(QStringList, faults);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QStringList, recovery);

    WireDeviceProcess wire;
    QVERIFY2(wire.start(scenarioText(device)), wire.errorOutput().constData());
    for (const QString &command : faults)
        QVERIFY(wire.command(command));

    WireDeviceProcess::Run run = wire.run(program, arguments);
    QVERIFY2(run.finished, qPrintable(describe(run)));
    QVERIFY2(run.exitCode != 0, qPrintable(describe(run)));
    QVERIFY2((run.out + run.err).contains(message.toUtf8()), qPrintable(describe(run)));

    for (const QString &command : recovery)
        QVERIFY(wire.command(command));
    run = wire.run(program, arguments);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY(wire.stop());
}

// Faults that leave a valid stream: slow, held or in the clear, the stock client reads it through.
void TstStockClientFaults::clientReadsThrough_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    const QString info = QStringLiteral("ideviceinfo");
    QTest::newRow("lockdownd trickles") << QStringList{QStringLiteral("fault 1 trickle lockdown 2")} << info
                                        << QStringList{QStringLiteral("-k"), QStringLiteral("ProductVersion")}
                                        << QStringLiteral("6.1.3");
    QTest::newRow("a reply held a moment")
        << QStringList{QStringLiteral("fault 1 stall lockdown 300")} << info
        << QStringList{QStringLiteral("-k"), QStringLiteral("ProductVersion")} << QStringLiteral("6.1.3");
    // The stock client does not insist on TLS: a session in the clear reads values as any other.
    QTest::newRow("a session without TLS") << QStringList{QStringLiteral("fault 1 plainSession lockdown")} << info
                                           << QStringList{QStringLiteral("-q"), QStringLiteral("com.apple.disk_usage"),
                                                          QStringLiteral("-k"), QStringLiteral("TotalDataAvailable")}
                                           << QStringLiteral("10000000000");
    QTest::newRow("a service in TLS trickling its replies")
        << QStringList{QStringLiteral("fault 1 serviceSsl installation_proxy"),
                       QStringLiteral("fault 1 trickle installation_proxy 1")}
        << QStringLiteral("ideviceinstaller") << QStringList{QStringLiteral("-l")}
        << QStringLiteral("com.example.chess, \"1.0.3\"");
}

void TstStockClientFaults::clientReadsThrough()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    WireDeviceProcess wire;
    QVERIFY2(wire.start(scenarioText(WireScenario::device())), wire.errorOutput().constData());
    for (const QString &command : faults)
        QVERIFY(wire.command(command));
    const WireDeviceProcess::Run run = wire.run(program, arguments);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(expected.toUtf8()), qPrintable(describe(run)));
    QVERIFY(wire.stop());
}

void TstStockClientFaults::unpluggedMidUpload()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QVariantMap info{{"CFBundleIdentifier", "com.example.unplugged"},
                           {"CFBundleExecutable", "Unplugged"},
                           {"CFBundleVersion", "1.0"}};
    const QString package = folder.filePath(QStringLiteral("Unplugged.ipa"));
    QVERIFY(IpaBuilder()
                .add("Payload/Unplugged.app/Info.plist", makePlist(info, false))
                .add("Payload/Unplugged.app/Unplugged", QByteArray(400000, 'u'), IpaBuilder::Stored)
                .write(package));

    WireDeviceProcess wire;
    QVERIFY2(wire.start(scenarioText(WireScenario::device())), wire.errorOutput().constData());
    QVERIFY(wire.command(QStringLiteral("fault 1 detachDuringUpload afc2 100000")));
    const QString installer = QStringLiteral("ideviceinstaller");
    WireDeviceProcess::Run run = wire.run(installer, {QStringLiteral("-i"), package});
    // The stock installer gives up on the upload (its exit status says nothing: it ends with 0).
    QVERIFY2(run.finished, qPrintable(describe(run)));
    QVERIFY2(!run.out.contains("Install: Complete"), qPrintable(describe(run)));
    QVERIFY2(run.err.contains("wrote only"), qPrintable(describe(run)));

    // Unplugged: no device until it is plugged back, then nothing of the package is installed.
    run = wire.run(QStringLiteral("idevice_id"), {QStringLiteral("-l")});
    QCOMPARE(run.out.trimmed(), QByteArray());
    QVERIFY(wire.command(QStringLiteral("attach 1")));
    run = wire.run(installer, {QStringLiteral("-l")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("com.example.reader") && !run.out.contains("com.example.unplugged"),
             qPrintable(describe(run)));
    run = wire.run(installer, {QStringLiteral("-i"), package});
    QVERIFY2(run.exitCode == 0 && run.out.contains("Install: Complete"), qPrintable(describe(run)));
    QVERIFY(wire.stop());
}

QTEST_GUILESS_MAIN(TstStockClientFaults)
#include "tst_stockclientfaults.moc"
