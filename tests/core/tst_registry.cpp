/*
 * Checks a registry substitute that keeps Windows-style keys in an ini file: processor names are
 * mapped to their Windows spelling, and values are written and read back through static calls on
 * Registry. The cases share one file under XDG_CONFIG_HOME, so what one case writes stays there
 * for the next.
 */
#include "registry.h"

#include <QFile>
#include <QtTest>

class TestRegistry : public QObject
{
    Q_OBJECT
private slots:
    void architectureNames_data()
    {
        QTest::addColumn<QString>("qt");
        QTest::addColumn<QString>("windows");
        QTest::newRow("x86_64") << "x86_64"
                                << "AMD64";
        QTest::newRow("i386") << "i386"
                              << "x86";
        QTest::newRow("arm64") << "arm64"
                               << "ARM64";
        QTest::newRow("other kept") << "riscv64"
                                    << "riscv64";
    }
    void architectureNames()
    {
        QFETCH(QString, qt);
        QFETCH(QString, windows);
        // An unknown name passes through, so riscv64 stays riscv64 while x86_64 becomes AMD64.
        QCOMPARE(Registry::processorArchitecture(qt), windows);
    }

    void processorArchitectureValue()
    {
        const QString key =
            QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
        // This read has to come before the write below: the built-in answer shows only while the
        // file holds no such value.
        QCOMPARE(Registry::readString(key, QStringLiteral("PROCESSOR_ARCHITECTURE")),
                 Registry::processorArchitecture(QSysInfo::currentCpuArchitecture()));
        // A value in the file wins over the built-in answer.
        Registry::writeString(key, QStringLiteral("PROCESSOR_ARCHITECTURE"), QStringLiteral("x86"));
        QCOMPARE(Registry::readString(key, QStringLiteral("PROCESSOR_ARCHITECTURE")), QStringLiteral("x86"));
    }

    // Keys are Windows paths; both separators and a trailing one name the same value.
    void iniStandIn()
    {
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
        // The variable must be set before the program starts; an empty one ends the case here.
        QVERIFY(!folder.isEmpty());
        QCOMPARE(Registry::filePath(), folder + QStringLiteral("/Varnel/registry.ini"));

        const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\");
        // A value that was never written reads as an empty string.
        QCOMPARE(Registry::readString(key, QStringLiteral("InstallDir")), QString());
        Registry::writeString(key, QStringLiteral("InstallDir"), QStringLiteral("/opt/设备 lib/"));
        QCOMPARE(Registry::readString(key, QStringLiteral("InstallDir")), QStringLiteral("/opt/设备 lib/"));
        QCOMPARE(
            Registry::readString(QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Apple Inc./Apple Mobile Device Support"),
                                 QStringLiteral("InstallDir")),
            QStringLiteral("/opt/设备 lib/"));
        // A missing name under a key that does exist is empty too, so values do not leak between
        // names.
        QCOMPARE(Registry::readString(key, QStringLiteral("Other")), QString());
        QVERIFY(QFile::exists(Registry::filePath()));
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
