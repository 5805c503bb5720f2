// The built program, as a user starts it, with a phone on the wire that misbehaves: the program
// goes on through what the phone does and ends cleanly when asked to.
#include "plistfixture.h"
#include "testenv.h"
#include "testfiles.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <QDir>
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
};

QTEST_GUILESS_MAIN(TestWireProgram)
#include "tst_wireprogram.moc"
