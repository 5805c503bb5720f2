/*
 * Tests how package paths travel from a command line to the installer: arguments are packed into
 * one message of paths, each followed by ";", and a delivered message is split, filtered, checked
 * and handed to an install sink. The handler tests deliver messages straight to the application
 * object, with a fake sink in place of the installer and a recording presenter in place of message
 * boxes. They share one fixture folder, filled once before the first test. An empty message is
 * checked apart, as a request to bring up the window, and the tray image resource has a test of
 * its own.
 */
#include "installsink.h"
#include "ipabuilder.h"
#include "recordingpresenter.h"
#include "trayiconresource.h"
#include "vsingleapplication.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {
// Plays the install list. A test fills `listed` beforehand and reads the other two fields after
// delivery; adding a path does not put it in `listed`, so duplicates inside one message must be
// caught by the handler itself.
class FakeSink : public InstallSink
{
public:
    bool containsPath(const QString &path) const override { return listed.contains(path); }
    void addInstallTask(const QString &path) override { added.append(path); }
    void showInstaller() override { ++installerShown; }

    QSet<QString> listed;
    QStringList added;
    int installerShown = 0;
};

// Headings of the two boxes. The handler is expected to append each path with a newline of its
// own, so the last path ends in one too.
const QString kDamaged = QStringLiteral("下列IPA安装包已损坏:\n");
const QString kListed = QStringLiteral("下列IPA安装包在安装列表中已存在,将移除重复文件:\n");
}

class TestVSingleApplication : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // "@" in a table stands for the fixture folder.
    QString at(QString text) const { return text.replace(QLatin1Char('@'), m_dir.path()); }
    QStringList at(const QStringList &texts) const
    {
        QStringList result;
        for (const QString &text : texts)
            result.append(at(text));
        return result;
    }

    void deliver(const QString &message)
    {
        // The handler is called by name through the meta-object, so a renamed or no longer
        // invokable slot fails here at run time, not at compile time. Application and test share a
        // thread, which makes the call direct: its effects are there when this returns.
        QVERIFY(QMetaObject::invokeMethod(qApp, "handleMessageReceived", Q_ARG(QString, message)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const char *name : {"good1.ipa", "good2.ipa", "100%.ipa", "UPPER.IPA", "a%3Bb.ipa"})
            QVERIFY(IpaBuilder()
                        .add("Payload/Fixture.app/Info.plist", "<plist/>")
                        .write(m_dir.filePath(QString::fromUtf8(name))));
        // Has the right ending but is no archive, so it passes the name filter and must be caught
        // by the content check. "missing.ipa", used by the tables, is deliberately never created.
        QFile text(m_dir.filePath(QStringLiteral("bad.ipa")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a zip archive\n");
    }

    void messageFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        // Relative arguments must leave as absolute paths, since the handler drops relative ones.
        const QString cwd = QDir::currentPath();
        QTest::newRow("nothing") << QStringList() << QString();
        // Only the ending counts: ".ipa" in the middle of a name, or "ipa" without its dot, does
        // not make a package.
        QTest::newRow("no package") << QStringList{"--verbose", "/t/a.ipa.bak", "/t/ipa", "/t/a.zip"} << QString();
        QTest::newRow("in order") << QStringList{"/t/2.ipa", "/t/x.txt", "/t/1.ipa"} << QString("/t/2.ipa;/t/1.ipa;");
        QTest::newRow("capital ending") << QStringList{"/t/A.IPA", "/t/b.Ipa"} << QString("/t/A.IPA;/t/b.Ipa;");
        QTest::newRow("relative") << QStringList{"sub/b.ipa", "c.ipa"}
                                  << QString(cwd + "/sub/b.ipa;" + cwd + "/c.ipa;");
        // "/t/a;b.ipa" would be split into "/t/a" and "b.ipa" on arrival, so it is not sent at
        // all. Percent signs go out unencoded.
        QTest::newRow("separator in a path left out")
            << QStringList{"/t/a;b.ipa", "/t/100%.ipa", "/t/x%3By.ipa"} << QString("/t/100%.ipa;/t/x%3By.ipa;");
    }
    void messageFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(VSingleApplication::messageFromArguments(arguments), expected);
    }

    // Every path the message can carry arrives as it was sent.
    void pathsSurviveTheMessage()
    {
        const QStringList paths{"/t/100%.ipa", "/t/x%3By.ipa", "/t/%25%.ipa", "/t/下载 包.ipa"};
        QCOMPARE(VSingleApplication::pathsFromMessage(VSingleApplication::messageFromArguments(paths)), paths);
    }

    void handler_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<int>("installerShown");

        QTest::newRow("empty parts dropped") << QString("@/good1.ipa;;@/good2.ipa;") << QStringList() << QStringList()
                                             << QStringList{"@/good1.ipa", "@/good2.ipa"} << 1;
        QTest::newRow("all damaged") << QString("@/bad.ipa;@/missing.ipa;") << QStringList()
                                     << QStringList{kDamaged + "@/bad.ipa\n@/missing.ipa\n"} << QStringList() << 0;
        QTest::newRow("all listed") << QString("@/good1.ipa;@/good2.ipa;") << QStringList{"@/good1.ipa", "@/good2.ipa"}
                                    << QStringList{kListed + "@/good1.ipa\n@/good2.ipa\n"} << QStringList() << 0;
        // One path for each outcome: bad.ipa goes to the damaged box, good1.ipa to the listed box,
        // good2.ipa to the sink. The damaged box comes first, and one added package is enough to
        // open the installer.
        QTest::newRow("damaged, listed and new")
            << QString("@/bad.ipa;@/good1.ipa;@/good2.ipa;") << QStringList{"@/good1.ipa"}
            << QStringList{kDamaged + "@/bad.ipa\n", kListed + "@/good1.ipa\n"} << QStringList{"@/good2.ipa"} << 1;
        QTest::newRow("percent signs are plain characters")
            << QString("@/100%.ipa;@/a%3Bb.ipa;") << QStringList() << QStringList()
            << QStringList{"@/100%.ipa", "@/a%3Bb.ipa"} << 1;
        QTest::newRow("capital ending") << QString("@/UPPER.IPA;") << QStringList() << QStringList()
                                        << QStringList{"@/UPPER.IPA"} << 1;
        // A repeat within the message is dropped silently; the box for listed packages is only for
        // those the sink already had.
        QTest::newRow("same package twice")
            << QString("@/good1.ipa;@/good1.ipa;") << QStringList() << QStringList() << QStringList{"@/good1.ipa"} << 1;
        // The command line's rule too: one package, however its path is spelled.
        QTest::newRow("same package spelled twice") << QString("@/good1.ipa;@/./good1.ipa;") << QStringList()
                                                    << QStringList() << QStringList{"@/good1.ipa"} << 1;
        // Dropped without a box: "good1.ipa" exists in the fixture folder but is relative here,
        // and notes.txt, which does not exist, is not reported as damaged.
        QTest::newRow("not package paths dropped") << QString("good1.ipa;@/notes.txt;@/good2.ipa;") << QStringList()
                                                   << QStringList() << QStringList{"@/good2.ipa"} << 1;
        // Not the same as an empty message, yet with no path left the installer stays closed.
        QTest::newRow("only separators") << QString(";;;") << QStringList() << QStringList() << QStringList() << 0;
    }
    void handler()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, added);
        QFETCH(int, installerShown);

        RecordingPresenter presenter;
        FakeSink sink;
        for (const QString &path : listed)
            sink.listed.insert(at(path));
        auto *app = qobject_cast<VSingleApplication *>(qApp);
        app->setInstallSink(&sink);
        deliver(at(message));
        // The sink is a local, and a failing check below returns at once, so it is detached before
        // the first of them.
        app->setInstallSink(nullptr);

        QStringList shown;
        for (const RecordingPresenter::Box &box : presenter.boxes) {
            QCOMPARE(box.title, QStringLiteral("安装"));
            QCOMPARE(box.style, 0);
            shown.append(box.content);
        }
        QCOMPARE(shown, at(boxes));
        QCOMPARE(sink.added, at(added));
        QCOMPARE(sink.installerShown, installerShown);
    }

    void withoutSinkNothingIsAdded()
    {
        RecordingPresenter presenter;
        // The damaged package is still reported without a sink; the good one passes with no box
        // and no crash.
        deliver(at("@/bad.ipa;@/good1.ipa;"));
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes.at(0).content, at(kDamaged + "@/bad.ipa\n"));
    }

    // The empty message brings the window back from the taskbar, but not out of the tray.
    void emptyMessageActivates()
    {
        RecordingPresenter presenter;
        FakeSink sink;
        auto *app = qobject_cast<VSingleApplication *>(qApp);
        app->setInstallSink(&sink);
        QWidget window;
        app->setActivationWindow(&window, false);
        QCOMPARE(app->activationWindow(), &window);

        window.showMinimized();
        QVERIFY(window.isMinimized());
        deliver(QString());
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());

        // A hidden window stands for one in the tray, unlike the minimized one above.
        window.hide();
        deliver(QString());
        QVERIFY(window.isHidden());

        // A message with packages leaves the window where it is.
        window.showMinimized();
        // Needs a real, unlisted package: the sink receiving it shows that the message was
        // handled, not ignored.
        deliver(at("@/good1.ipa;"));
        QVERIFY(window.isMinimized());
        QCOMPARE(sink.added.size(), 1);
        QVERIFY(presenter.boxes.isEmpty());
        app->setInstallSink(nullptr);
        app->setActivationWindow(nullptr, false);
    }

    // The registration makes the tray image available, also after the collection was dropped,
    // and the image is one a tray can show.
    void trayIconResource()
    {
        const QString path = QStringLiteral(":/Images/system_tray.png");
        QCOMPARE(registerTrayIconResource(), 1);
        QVERIFY(QFile::exists(path));
        // Unregisters the collection, which also proves that the image comes from it and from
        // nowhere else.
        Q_CLEANUP_RESOURCE(quillon_tray);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(registerTrayIconResource(), 1);
        QVERIFY(QFile::exists(path));
        QCOMPARE(registerTrayIconResource(), 1); // a second registration changes nothing
        const QImage image(path);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() >= 16 && image.height() >= 16);
        // An icon can be built from an unreadable file without an error, so its sizes are asked
        // for.
        QVERIFY(!QIcon(path).availableSizes().isEmpty());
    }
};

int main(int argc, char **argv)
{
    // A hand-written main, because qApp must be a VSingleApplication: the tests cast it to that
    // type and invoke its handler. It is built before the test object and outlives it.
    VSingleApplication app(argc, argv);
    TestVSingleApplication test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vsingleapplication.moc"
