#include "apppaths.h"
#include "associateipa.h"
#include "localstoreserver.h"
#include "registry.h"
#include "storecatalog.h"
#include "testenv.h"
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The program as `cmake --install` lays it out in a fresh prefix, started from there: it finds
// its device libraries and its desktop files relative to itself, with no registry file naming
// them. QUILLON_INSTALLED_ROOT checks an unpacked package instead (`dpkg-deb -x <deb> <root>`:
// the files are under <root>/usr and name /usr inside).
namespace {

using TestFiles::readAll;
using TestFiles::writeAll;

// Hang guards only; each wait ends on what it waits for.
constexpr int kInstallGuardMs = 120000;
constexpr int kProgramGuardMs = 90000;

QString desktopStem()
{
    return QFileInfo(AssociateIPA::desktopId()).completeBaseName();
}

// The value of one key of a desktop entry, as it stands in the file.
QString entryValue(const QByteArray &entry, const QString &key)
{
    for (const QString &line : QString::fromUtf8(entry).split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return QString();
}

// Every file and link under a folder, by path relative to it.
QStringList filesUnder(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

// Paths of the mapped files of a running process whose name ends in the given file name.
QStringList mappedFiles(qint64 pid, const QString &fileName)
{
    QSet<QString> paths;
    const QByteArray maps = readAll(QStringLiteral("/proc/%1/maps").arg(pid));
    for (const QByteArray &line : maps.split('\n')) {
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        if (path.endsWith(QLatin1Char('/') + fileName))
            paths.insert(path);
    }
    return QStringList(paths.begin(), paths.end());
}

QByteArray settingsXml(bool associate, bool autoRun)
{
    return QByteArrayLiteral("<?xml version=\"1.0\"?>\n<Settings>\n  <IsAutoRun>") + (autoRun ? "1" : "0")
        + QByteArrayLiteral("</IsAutoRun>\n  <IsAssociateIPAFiles>") + (associate ? "1" : "0")
        + QByteArrayLiteral("</IsAssociateIPAFiles>\n</Settings>\n");
}

} // namespace

class TestInstalledProgram : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    // Where the files are, and the prefix they were installed for (the same for cmake --install).
    QString m_prefix;
    QString m_installedFor;
    QString m_fixtures;

    QString program() const { return m_prefix + QStringLiteral("/bin/quillon"); }
    QString platformFolder() const { return m_prefix + QStringLiteral("/lib/quillon/platform"); }
    QString systemEntry() const
    {
        return m_prefix + QStringLiteral("/share/applications/") + AssociateIPA::desktopId();
    }
    QString systemMimePackage() const { return m_prefix + QStringLiteral("/share/mime/packages/varnel-ipa.xml"); }

    // Every file the install wrote, with its bytes (links by their target).
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        for (const QString &path : filesUnder(m_prefix)) {
            const QFileInfo info(m_prefix + QLatin1Char('/') + path);
            files.insert(path, info.isSymLink() ? info.symLinkTarget().toUtf8() : readAll(info.filePath()));
        }
        return files;
    }

    // Starts the installed program with the local store, waits for the window's first expose
    // (and with the simulated device, for the device's app list), checks where each device
    // library was loaded from, then asks it to quit as a desktop session does and waits for the
    // quit. Without the simulated device no registry file exists, as for a user who never wrote
    // one, and the real device library finds no usbmuxd.
    void runProgram(LocalStoreServer &server, bool simulatedDevice)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUILLON_PLATFORM_DIR"));
        env.remove(QStringLiteral("QUILLON_REGISTRY_FILE"));
        QString deviceLibrary = platformFolder() + QStringLiteral("/mobiledevice/libiTunesMobileDevice.so");
        if (simulatedDevice) {
            // Only the device library comes from the build folder: the CoreFoundation layer is
            // left to the program's default, which must be the installed one.
            const QString simDevice = TestEnv::platformDir() + QStringLiteral("/simdevice");
            deviceLibrary = simDevice + QStringLiteral("/libiTunesMobileDevice.so");
            const QString registry = m_fixtures + QStringLiteral("/registry.ini");
            writeAll(registry,
                     "[HKEY_LOCAL_MACHINE]\nSOFTWARE\\Apple%20Inc.\\Apple%20Mobile%20Device%20Support\\InstallDir="
                         + simDevice.toUtf8() + '\n');
            env.insert(QStringLiteral("QUILLON_REGISTRY_FILE"), registry);
            env.insert(QStringLiteral("QUILLON_SIMDEVICE_SCENARIO"),
                       TestEnv::sourceDir() + QStringLiteral("/platform/simdevice/scenarios/jailbroken-device.json"));
            env.insert(QStringLiteral("QUILLON_DEVICE_TRACE"), QStringLiteral("1"));
        } else {
            QVERIFY(!QFileInfo::exists(Registry::filePath()));
            env.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"),
                       QStringLiteral("UNIX:") + m_fixtures + QStringLiteral("/absent"));
        }
        env.insert(QStringLiteral("TESSALY_STORE_URL"), server.baseUrl().toString());
        env.insert(QStringLiteral("TESSALY_API_URL"), server.baseUrl().toString());
        env.insert(QStringLiteral("QUILLON_TEST_MSGBOX"), QStringLiteral("auto:0"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quillon.startup.info=true"));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), m_prefix + QStringLiteral("/share:/usr/local/share:/usr/share"));

        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(m_fixtures);
        process.start(program(), {});
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        QByteArray output;
        auto collect = [&] {
            output += process.readAll();
            return output;
        };
        // The app list reply of the simulated device carries its first app's identifier.
        QTRY_VERIFY2_WITH_TIMEOUT(
            (collect().contains("ms first expose") && (!simulatedDevice || output.contains("com.example.reader")))
                || process.state() == QProcess::NotRunning,
            output.constData(), kProgramGuardMs);
        QCOMPARE(process.state(), QProcess::Running);

        const QString installedCf =
            QFileInfo(platformFolder() + QStringLiteral("/corefoundation/libCoreFoundation.so")).canonicalFilePath();
        QCOMPARE(mappedFiles(process.processId(), QStringLiteral("libCoreFoundation.so")), QStringList{installedCf});
        QCOMPARE(mappedFiles(process.processId(), QStringLiteral("libiTunesMobileDevice.so")),
                 QStringList{QFileInfo(deviceLibrary).canonicalFilePath()});

        ::kill(pid_t(process.processId()), SIGTERM);
        // The quit posts its statistics to the local store in this process: keep serving.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, kProgramGuardMs);
        collect();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(!output.contains("message box:"), output.constData());
        QVERIFY2(!output.contains(".qml:"), output.constData());
    }

    static void install(const QString &prefix)
    {
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(QUILLON_CMAKE_COMMAND),
                      {QStringLiteral("--install"), TestEnv::buildDir(), QStringLiteral("--prefix"), prefix});
        QVERIFY(install.waitForFinished(kInstallGuardMs));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAll().constData());
    }

    static void validateEntry(const QString &path)
    {
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing (desktop-file-utils, tools/setup.sh)");
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {path});
        QVERIFY(validate.waitForFinished(kInstallGuardMs));
        const QByteArray complaints = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && complaints.trimmed().isEmpty(), complaints.constData());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_fixtures = m_root.filePath(QStringLiteral("fixtures"));
        QVERIFY(QDir().mkpath(m_fixtures));
        const QString unpacked = qEnvironmentVariable("QUILLON_INSTALLED_ROOT");
        if (!unpacked.isEmpty()) {
            m_prefix = QDir(unpacked).absoluteFilePath(QStringLiteral("usr"));
            m_installedFor = QStringLiteral("/usr");
            QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
            return;
        }
        m_prefix = m_root.filePath(QStringLiteral("prefix"));
        m_installedFor = m_prefix;
        install(m_prefix);
    }

    // The program, its device libraries in their private folder, and the desktop's files:
    // nothing of the tests, benchmarks or tools, and no simulated device.
    void installsOnlyTheProgramsParts()
    {
        QStringList expected = {
            QStringLiteral("bin/quillon"),
            QStringLiteral("lib/quillon/platform/corefoundation/libCoreFoundation.so"),
            QStringLiteral("lib/quillon/platform/mobiledevice/libCoreFoundation.so"),
            QStringLiteral("lib/quillon/platform/mobiledevice/libiTunesMobileDevice.so"),
            QStringLiteral("share/applications/") + AssociateIPA::desktopId(),
            QStringLiteral("share/doc/tessaly/changelog.gz"),
            QStringLiteral("share/doc/tessaly/copyright"),
            QStringLiteral("share/man/man1/quillon.1.gz"),
            QStringLiteral("share/mime/packages/varnel-ipa.xml"),
        };
        QStringList icons;
        static const QRegularExpression iconPath(QStringLiteral("^share/icons/hicolor/(\\d+)x(\\d+)/apps/")
                                                 + QRegularExpression::escape(desktopStem())
                                                 + QStringLiteral("\\.png$"));
        QStringList installed = filesUnder(m_prefix);
        for (const QString &path : installed) {
            const QRegularExpressionMatch match = iconPath.match(path);
            if (!match.hasMatch())
                continue;
            icons.append(path);
            const QImage icon(m_prefix + QLatin1Char('/') + path);
            QCOMPARE(icon.size(), QSize(match.captured(1).toInt(), match.captured(2).toInt()));
        }
        QVERIFY2(icons.size() >= 2, qPrintable(icons.join(QLatin1Char(' '))));
        expected += icons;
        expected.sort();
        QCOMPARE(installed, expected);

        // The CF library beside the device library is the installed one, by a relative link.
        const QFileInfo link(platformFolder() + QStringLiteral("/mobiledevice/libCoreFoundation.so"));
        QVERIFY(link.isSymLink());
        QCOMPARE(
            link.canonicalFilePath(),
            QFileInfo(platformFolder() + QStringLiteral("/corefoundation/libCoreFoundation.so")).canonicalFilePath());
    }

    void desktopEntryIsValidAndNamesTheInstalledProgram()
    {
        validateEntry(systemEntry());
        if (QTest::currentTestFailed())
            return;

        const QByteArray entry = readAll(systemEntry());
        QCOMPARE(entryValue(entry, QStringLiteral("Exec")),
                 AssociateIPA::quoteExecArgument(m_installedFor + QStringLiteral("/bin/quillon"))
                     + QStringLiteral(" %F"));
        QCOMPARE(entryValue(entry, QStringLiteral("Icon")), desktopStem());
        // The type the installed MIME package defines, which the program registers too.
        static const QRegularExpression typeAttribute(QStringLiteral("<mime-type type=\"([^\"]+)\""));
        const QString type = typeAttribute.match(QString::fromUtf8(readAll(systemMimePackage()))).captured(1);
        QVERIFY(!type.isEmpty());
        QCOMPARE(entryValue(entry, QStringLiteral("MimeType")), type + QLatin1Char(';'));
    }

    // The program's path is quoted in the Exec line whatever the prefix holds.
    void desktopEntryQuotesAnyPrefix()
    {
        const QString prefix = m_root.filePath(QStringLiteral("a prefix, 100%d \"quoted\" $HOME `id`"));
        install(prefix);
        if (QTest::currentTestFailed())
            return;
        const QString entry = prefix + QStringLiteral("/share/applications/") + AssociateIPA::desktopId();
        validateEntry(entry);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(entryValue(readAll(entry), QStringLiteral("Exec")),
                 AssociateIPA::quoteExecArgument(prefix + QStringLiteral("/bin/quillon")) + QStringLiteral(" %F"));
    }

    // No registry file: both device libraries come from the install.
    void findsItsOwnDeviceLibraries()
    {
        LocalStoreServer server;
        new StoreCatalog(&server);
        QVERIFY(server.listen());
        runProgram(server, false);
    }

    // With the options on, the per-user entries name the installed program and agree with the
    // system-wide ones; switched off, the per-user lines go and the system-wide files stay.
    void runsFromTheInstallAndKeepsSystemFilesApart()
    {
        LocalStoreServer server;
        new StoreCatalog(&server);
        QVERIFY(server.listen());
        const QMap<QString, QByteArray> installed = snapshot();
        const QString settings = AppPaths::dataFolder() + QStringLiteral("/settings.xml");
        const QByteArray id = AssociateIPA::desktopId().toUtf8();

        for (int round = 0; round < 2; ++round) {
            writeAll(settings, settingsXml(true, true));
            runProgram(server, true);
            if (QTest::currentTestFailed())
                return;
            const QByteArray userEntry = readAll(AssociateIPA::desktopEntryPath());
            const QByteArray systemEntryBytes = readAll(systemEntry());
            const QString exec = AssociateIPA::quoteExecArgument(program());
            QCOMPARE(entryValue(userEntry, QStringLiteral("Exec")), exec + QStringLiteral(" %F"));
            QCOMPARE(entryValue(readAll(AssociateIPA::autostartEntryPath()), QStringLiteral("Exec")), exec);
            for (const QString &key :
                 {QStringLiteral("Type"), QStringLiteral("Name"), QStringLiteral("Comment"), QStringLiteral("MimeType"),
                  QStringLiteral("Categories"), QStringLiteral("Keywords")})
                QCOMPARE(entryValue(userEntry, key), entryValue(systemEntryBytes, key));
            QVERIFY(readAll(AssociateIPA::mimeAppsListPath()).contains(id));
            QCOMPARE(readAll(AssociateIPA::mimePackagePath()), readAll(systemMimePackage()));
            QCOMPARE(snapshot(), installed);

            writeAll(settings, settingsXml(false, false));
            runProgram(server, true);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(!readAll(AssociateIPA::mimeAppsListPath()).contains(id));
            QVERIFY(!QFileInfo::exists(AssociateIPA::autostartEntryPath()));
            QCOMPARE(snapshot(), installed);
        }
    }
};

QTEST_GUILESS_MAIN(TestInstalledProgram)
#include "tst_installedprogram.moc"
