/*
 * Runs the settings object against real files in a temporary home and checks what it loads, saves,
 * signals and sets off outside itself. A case usually writes settings.xml, attaches a recorder for
 * effects and spies for signals, calls loadSettings() or a setter, then compares property values,
 * signal counts, recorded calls and the files left on disk. Paths come from environment variables
 * that init() sets, so it has to run before a Settings object is made. Message boxes land in a
 * recording presenter, some of them only after the event loop has run.
 */
#include "apppaths.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "settingseffects.h"
#include "testfiles.h"

#include <QMetaProperty>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Writes calls down in order and touches nothing on the system. The order matters, since tests
// compare the whole list. A bool is formatted as 1 or 0, which gives entries such as setAutoRun:1.
class RecordingEffects : public SettingsEffects
{
public:
    void associate() override { calls << QStringLiteral("associate"); }
    void unassociate() override { calls << QStringLiteral("unassociate"); }
    void setAutoRun(bool on) override { calls << QStringLiteral("setAutoRun:%1").arg(on); }
    void registerOpenWith() override { calls << QStringLiteral("registerOpenWith"); }
    QStringList calls;
};

// One spy per NOTIFY signal, read back by the signal's name.
class NotifySpies
{
public:
    // Starting at propertyOffset() leaves out what QObject itself declares. Spies count only from
    // their creation, so this object has to be made after any preparing setter calls and before
    // the step under test.
    explicit NotifySpies(Settings *settings)
    {
        const QMetaObject *meta = settings->metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaMethod notify = meta->property(i).notifySignal();
            m_spies.emplace_back(QString::fromLatin1(notify.name()), std::make_unique<QSignalSpy>(settings, notify));
        }
    }
    QVariantMap counts() const
    {
        QVariantMap result;
        for (const auto &[name, spy] : m_spies) {
            // Silent signals are left out, so a test lists just the ones it expects; an unexpected
            // signal shows up as an extra key and fails the comparison.
            if (spy->count())
                result.insert(name, int(spy->count()));
        }
        return result;
    }

private:
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> m_spies;
};

// Takes a snapshot of the properties Settings declares, by name. A property added later is
// included without a change here, so tests that compare whole maps notice it.
QVariantMap propertyValues(const Settings &settings)
{
    QVariantMap values;
    const QMetaObject *meta = settings.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        values.insert(QString::fromLatin1(meta->property(i).name()), meta->property(i).read(&settings));
    return values;
}

using TestFiles::readAll;
using TestFiles::writeAll;

// Wraps the given elements in the declaration and root element of a settings file. The children go
// in as they are, which lets a row pass broken markup on purpose.
QByteArray settingsFile(const QByteArray &children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n" + children + "</Settings>\n";
}

// The exact bytes of a save with default options and this one path, including the four-space
// indent and the final line feed. A new option changes this text and kElements together, in the
// same position.
const QByteArray kGolden = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<Settings>\n"
                           "    <IsAutoRun>0</IsAutoRun>\n"
                           "    <IsAssociateIPAFiles>0</IsAssociateIPAFiles>\n"
                           "    <IsMinimizeWhenExit>0</IsMinimizeWhenExit>\n"
                           "    <IsNotRemindCloseDialog>0</IsNotRemindCloseDialog>\n"
                           "    <IsInstallAfterDownload>1</IsInstallAfterDownload>\n"
                           "    <IsDeleteIPAAfterInstalled>0</IsDeleteIPAAfterInstalled>\n"
                           "    <ClientUpdateSetting>1</ClientUpdateSetting>\n"
                           "    <AppUpdateSetting>2</AppUpdateSetting>\n"
                           "    <IpaSavingPath>/srv/Quillon downloads</IpaSavingPath>\n"
                           "    <MaxDownloadingTaskCount>6</MaxDownloadingTaskCount>\n"
                           "    <IsAutoContinueUnfinishedTask>1</IsAutoContinueUnfinishedTask>\n"
                           "</Settings>\n";

// The element names in the order they are saved; a file found after a killed save must have
// precisely this list.
const QStringList kElements = {
    "IsAutoRun",
    "IsAssociateIPAFiles",
    "IsMinimizeWhenExit",
    "IsNotRemindCloseDialog",
    "IsInstallAfterDownload",
    "IsDeleteIPAAfterInstalled",
    "ClientUpdateSetting",
    "AppUpdateSetting",
    "IpaSavingPath",
    "MaxDownloadingTaskCount",
    "IsAutoContinueUnfinishedTask",
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    // The home folder given to the program through HOME; default download folders are expected
    // below it.
    QString home() const { return m_root->filePath(QStringLiteral("home")); }
    // Asked for anew at each call, because the folder moves with XDG_DATA_HOME from case to case.
    QString settingsPath() const { return AppPaths::dataFolder() + QStringLiteral("/settings.xml"); }
    // The settings files kept aside as damaged, as paths.
    QStringList keptAside() const
    {
        QStringList paths;
        const QDir folder(AppPaths::dataFolder());
        // AllEntries takes in folders as well as files, since a folder standing in the place of
        // settings.xml is also moved aside.
        for (const QString &name : folder.entryList({QStringLiteral("settings.xml.damaged-*")}, QDir::AllEntries))
            paths.append(folder.filePath(name));
        return paths;
    }
    // Runs what was posted so far (a zero timer posted now runs after them).
    static void waitForPostedEvents()
    {
        bool reached = false;
        // A zero timer fires only once the event loop runs, and QTRY_VERIFY runs it until the flag
        // is set or its timeout passes. On a timeout the macro leaves only this helper: the case
        // is marked failed but carries on after the call.
        QTimer::singleShot(0, [&reached] { reached = true; });
        QTRY_VERIFY(reached);
    }

private slots:
    // Every case gets its own home and XDG folders.
    void init()
    {
        // Assigning a new folder destroys the previous object, which removes the folder of the
        // case before.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        for (const char *name : {"home", "data", "config"})
            QVERIFY(QDir(m_root->path()).mkpath(QLatin1String(name)));
        // Environment variables hold bytes, so the paths are encoded the way the file system
        // expects them.
        qputenv("HOME", QFile::encodeName(home()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root->filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root->filePath(QStringLiteral("config"))));
    }

    // With no file present, loading gives the defaults. The saving path is then set to a fixed
    // text, because its default depends on the temporary home and could not be part of constant
    // bytes.
    void goldenFile()
    {
        Settings settings;
        settings.loadSettings();
        settings.setIpaSavingPath(QStringLiteral("/srv/Quillon downloads"));
        // The account and password are set so that the save has something to leave out.
        settings.setAccount115(QStringLiteral("someone@example.com"));
        settings.setPwd115(QStringLiteral("s3cret-pass"));
        QVERIFY(settings.saveSettings());
        QCOMPARE(settings.dataFolder(), m_root->filePath(QStringLiteral("data/Varnel/Quillon")));
        // The path is spelled out rather than taken from settingsPath(), so a change of the folder
        // layout fails here instead of moving along with the test.
        const QByteArray written = readAll(m_root->filePath(QStringLiteral("data/Varnel/Quillon/settings.xml")));
        QCOMPARE(written, kGolden);
        // This still fails if someone adds the credentials to kGolden to make the comparison above
        // pass.
        QVERIFY(!written.contains("someone"));
        QVERIFY(!written.contains("s3cret"));
    }

    // A file in any order, with strays and odd values, comes back in the fixed form.
    void saveAfterLoadUsesFixedForm()
    {
        // The elements come in reverse order with one stray, Account115. Two flags hold odd
        // numbers: 7 and 2 both count as true and must be saved as 1.
        writeAll(settingsPath(),
                 settingsFile("<IsAutoContinueUnfinishedTask>1</IsAutoContinueUnfinishedTask>\n"
                              "<MaxDownloadingTaskCount>6</MaxDownloadingTaskCount>\n"
                              "<Account115>someone</Account115>\n"
                              "<IpaSavingPath>/srv/Quillon downloads</IpaSavingPath>\n"
                              "<AppUpdateSetting>2</AppUpdateSetting>\n"
                              "<ClientUpdateSetting>1</ClientUpdateSetting>\n"
                              "<IsDeleteIPAAfterInstalled>0</IsDeleteIPAAfterInstalled>\n"
                              "<IsInstallAfterDownload>7</IsInstallAfterDownload>\n"
                              "<IsNotRemindCloseDialog>0</IsNotRemindCloseDialog>\n"
                              "<IsMinimizeWhenExit>0</IsMinimizeWhenExit>\n"
                              "<IsAssociateIPAFiles>0</IsAssociateIPAFiles>\n"
                              "<IsAutoRun>2</IsAutoRun>\n"));
        Settings settings;
        settings.loadSettings();
        QVERIFY(settings.isAutoRun());
        QVERIFY(settings.saveSettings());
        QByteArray expected = kGolden;
        // Only IsAutoRun differs from kGolden. IsInstallAfterDownload was 7 and is saved as 1,
        // which the golden text already has, and the stray element is gone.
        expected.replace("<IsAutoRun>0</IsAutoRun>", "<IsAutoRun>1</IsAutoRun>");
        QCOMPARE(readAll(settingsPath()), expected);
    }

    // A folder name holds whatever the file system allows; it reads back exactly as it was
    // written. A text XML carries as it stands is written as every earlier version wrote it.
    void pathEscaping_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("element");
        QTest::newRow("markup")
            << QStringLiteral("/tmp/a&b<c>d/下载")
            << QStringLiteral("<IpaSavingPath>/tmp/a&amp;b&lt;c&gt;d/下载</IpaSavingPath>").toUtf8();
        // Without the mark a percent sign means itself, so %25 is neither escaped on saving nor
        // decoded on loading.
        QTest::newRow("percent") << QStringLiteral("/tmp/100%25 done")
                                 << QByteArray("<IpaSavingPath>/tmp/100%25 done</IpaSavingPath>");
        // An escape is a percent sign and four hex digits: character 1 becomes %0001, and the
        // element gets the mark that tells the reader to decode.
        QTest::newRow("control character") << QStringLiteral("/tmp/dl\x01x")
                                           << QByteArray("<IpaSavingPath escaped=\"1\">/tmp/dl%0001x</IpaSavingPath>");
        QTest::newRow("carriage return") << QStringLiteral("/tmp/dl\rx")
                                         << QByteArray("<IpaSavingPath escaped=\"1\">/tmp/dl%000Dx</IpaSavingPath>");
        // Only the carriage return and the percent sign are escaped, as %000D and %0025. The line
        // feed stays, as XML carries it unchanged.
        QTest::newRow("carriage return, line feed and percent")
            << QStringLiteral("/tmp/a\r\nb%")
            << QByteArray("<IpaSavingPath escaped=\"1\">/tmp/a%000D\nb%0025</IpaSavingPath>");
    }
    void pathEscaping()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, element);
        {
            // The first object is gone before the second loads, so the path can reach the second
            // only through the file.
            Settings settings;
            settings.loadSettings();
            settings.setIpaSavingPath(path);
            QVERIFY(settings.saveSettings());
        }
        RecordingPresenter presenter;
        Settings reloaded;
        reloaded.loadSettings();
        // Comparing percent-encoded text makes control characters visible in a failure message;
        // the slash and the space are left readable.
        QCOMPARE(reloaded.ipaSavingPath().toUtf8().toPercentEncoding("/ "), path.toUtf8().toPercentEncoding("/ "));
        // A notice about a damaged file is posted, not shown at once, so checking for no boxes
        // without this wait would prove nothing.
        waitForPostedEvents();
        QVERIFY(presenter.boxes.isEmpty());
        QVERIFY2(readAll(settingsPath()).contains(element), readAll(settingsPath()).constData());
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QVariantMap>("values"); // options that change; the rest must not
        QTest::addColumn<QVariantMap>("emitted"); // NOTIFY counts; unlisted ones stay 0
        QTest::addColumn<QStringList>("effects");

        const QString openWith = QStringLiteral("registerOpenWith");
        // Signals are named after their property with Changed added, so isAutoRun becomes the key
        // isAutoRunChanged with a count of 1.
        const auto once = [](const QStringList &names) {
            QVariantMap map;
            for (const QString &name : names)
                map.insert(name + QStringLiteral("Changed"), 1);
            return map;
        };

        // The values all differ from the defaults, so an option that is not applied shows up in
        // the comparison. The effects follow the order of the elements, and registerOpenWith comes
        // last, after the file has been read.
        QTest::newRow("every option") << settingsFile(
            "<IsAutoRun>1</IsAutoRun><IsAssociateIPAFiles>1</IsAssociateIPAFiles>"
            "<IsMinimizeWhenExit>1</IsMinimizeWhenExit><IsNotRemindCloseDialog>1</IsNotRemindCloseDialog>"
            "<IsInstallAfterDownload>0</IsInstallAfterDownload>"
            "<IsDeleteIPAAfterInstalled>1</IsDeleteIPAAfterInstalled>"
            "<ClientUpdateSetting>2</ClientUpdateSetting><AppUpdateSetting>1</AppUpdateSetting>"
            "<IpaSavingPath>/srv/ipa</IpaSavingPath><MaxDownloadingTaskCount>3</MaxDownloadingTaskCount>"
            "<IsAutoContinueUnfinishedTask>0</IsAutoContinueUnfinishedTask>")
                                      << QVariantMap{{"isAutoRun", true},
                                                     {"isAssociateIPAFiles", true},
                                                     {"isMinimizeWhenExit", true},
                                                     {"isNotRemindCloseDialog", true},
                                                     {"isInstallAfterDownload", false},
                                                     {"isDeleteIPAAfterInstalled", true},
                                                     {"clientUpdateSetting", 2},
                                                     {"appUpdateSetting", 1},
                                                     {"ipaSavingPath", "/srv/ipa"},
                                                     {"maxDownloadingTaskCount", 3},
                                                     {"isAutoContinueUnfinishedTask", false}}
                                      << once({"isAutoRun", "isAssociateIPAFiles", "isMinimizeWhenExit",
                                               "isNotRemindCloseDialog", "isInstallAfterDownload",
                                               "isDeleteIPAAfterInstalled", "clientUpdateSetting", "appUpdateSetting",
                                               "ipaSavingPath", "maxDownloadingTaskCount",
                                               "isAutoContinueUnfinishedTask"})
                                      << QStringList{"setAutoRun:1", "associate", openWith};
        // Unchanged values still signal (and still rewrite the association), except the count.
        QTest::newRow("values equal to the current ones")
            << settingsFile(
                   "<IsAutoRun>0</IsAutoRun><IsAssociateIPAFiles>0</IsAssociateIPAFiles>"
                   "<ClientUpdateSetting>1</ClientUpdateSetting><MaxDownloadingTaskCount>6</MaxDownloadingTaskCount>")
            << QVariantMap() << once({"isAutoRun", "isAssociateIPAFiles", "clientUpdateSetting"})
            << QStringList{"setAutoRun:0", "unassociate", openWith};
        // Nothing below a foreign root is applied, even a known name such as IsAutoRun, yet
        // registerOpenWith still runs.
        QTest::newRow("root is not Settings") << QByteArray("<Options><IsAutoRun>1</IsAutoRun></Options>")
                                              << QVariantMap() << QVariantMap() << QStringList{openWith};
        QTest::newRow("empty file") << QByteArray() << QVariantMap() << QVariantMap() << QStringList{openWith};
        QTest::newRow("no options") << QByteArray("<Settings/>") << QVariantMap() << QVariantMap()
                                    << QStringList{openWith};
        // Names match by exact case, so isautorun is skipped, and a password in the file is not
        // taken up. AppUpdateSetting keeps 5 as given: unlike the task count, it is not limited on
        // loading.
        QTest::newRow("unknown elements skipped")
            << settingsFile("<Colour>red</Colour><IsMinimizeWhenExit>1</IsMinimizeWhenExit>"
                            "<Extra kind=\"x\">1</Extra><isautorun>1</isautorun>"
                            "<Pwd115>pw</Pwd115><AppUpdateSetting>5</AppUpdateSetting>")
            << QVariantMap{{"isMinimizeWhenExit", true}, {"appUpdateSetting", 5}}
            << once({"isMinimizeWhenExit", "appUpdateSetting"}) << QStringList{openWith};
        QTest::newRow("bool 2 is true") << settingsFile("<IsNotRemindCloseDialog>2</IsNotRemindCloseDialog>")
                                        << QVariantMap{{"isNotRemindCloseDialog", true}}
                                        << once({"isNotRemindCloseDialog"}) << QStringList{openWith};
        // The limit is 6 and so is the current count, so 12 ends as no change and the count's
        // signal stays silent.
        QTest::newRow("count 12 clamps to the current 6")
            << settingsFile("<MaxDownloadingTaskCount>12</MaxDownloadingTaskCount>") << QVariantMap() << QVariantMap()
            << QStringList{openWith};
        QTest::newRow("count 0 clamps to 1") << settingsFile("<MaxDownloadingTaskCount>0</MaxDownloadingTaskCount>")
                                             << QVariantMap{{"maxDownloadingTaskCount", 1}}
                                             << once({"maxDownloadingTaskCount"}) << QStringList{openWith};
        // Text that is no number counts as 0, and so does 99999999999, which does not fit an int.
        // The flags therefore become false and the update settings 0, while the count is raised
        // from 0 to 1. IsDeleteIPAAfterInstalled was false already but still signals.
        QTest::newRow("not numbers") << settingsFile("<IsDeleteIPAAfterInstalled>yes</IsDeleteIPAAfterInstalled>"
                                                     "<IsInstallAfterDownload>true</IsInstallAfterDownload>"
                                                     "<ClientUpdateSetting>abc</ClientUpdateSetting>"
                                                     "<AppUpdateSetting>99999999999</AppUpdateSetting>"
                                                     "<MaxDownloadingTaskCount>many</MaxDownloadingTaskCount>")
                                     << QVariantMap{{"isInstallAfterDownload", false},
                                                    {"clientUpdateSetting", 0},
                                                    {"appUpdateSetting", 0},
                                                    {"maxDownloadingTaskCount", 1}}
                                     << once({"isDeleteIPAAfterInstalled", "isInstallAfterDownload",
                                              "clientUpdateSetting", "appUpdateSetting", "maxDownloadingTaskCount"})
                                     << QStringList{openWith};
        // ClientUpdateSetting has its text but a wrong end tag, so its 2 is not applied and it
        // stays at 1. AppUpdateSetting comes after the error and is not reached, while IsAutoRun
        // was applied before it.
        QTest::newRow("malformed halfway keeps what came before")
            << settingsFile("<IsAutoRun>1</IsAutoRun><ClientUpdateSetting>2</Wrong>"
                            "<AppUpdateSetting>7</AppUpdateSetting>")
            << QVariantMap{{"isAutoRun", true}} << once({"isAutoRun"}) << QStringList{"setAutoRun:1", openWith};
        // The value of IsMinimizeWhenExit is complete but its end tag is cut, so it does not
        // count.
        QTest::newRow("cut off file") << QByteArray(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n    <IsAutoRun>1</IsAutoRun>\n"
            "    <IsMinimizeWhenExit>1</IsMin")
                                      << QVariantMap{{"isAutoRun", true}} << once({"isAutoRun"})
                                      << QStringList{"setAutoRun:1", openWith};
        // An option holding another element is treated as damage: its own value is dropped and the
        // valid option after it is not read.
        QTest::newRow("child element inside an option ends reading")
            << settingsFile("<IsAutoRun>1</IsAutoRun><IsMinimizeWhenExit>1<b>x</b></IsMinimizeWhenExit>"
                            "<IsNotRemindCloseDialog>1</IsNotRemindCloseDialog>")
            << QVariantMap{{"isAutoRun", true}} << once({"isAutoRun"}) << QStringList{"setAutoRun:1", openWith};
        // Each occurrence is applied as it is met, hence two signals and both effects, with the
        // last one deciding the value.
        QTest::newRow("repeated element: last wins")
            << settingsFile("<IsAssociateIPAFiles>1</IsAssociateIPAFiles><IsAssociateIPAFiles>0</IsAssociateIPAFiles>")
            << QVariantMap{{"isAssociateIPAFiles", false}} << QVariantMap{{"isAssociateIPAFilesChanged", 2}}
            << QStringList{"associate", "unassociate", openWith};
        // The value stays at the default path, so nothing is listed as changed, but the path still
        // signals once.
        QTest::newRow("empty path means the default")
            << settingsFile("<IpaSavingPath></IpaSavingPath>") << QVariantMap() << once({"ipaSavingPath"})
            << QStringList{openWith};
        // Spaces at both ends belong to the folder name and must not be trimmed, while the
        // entities become & and < again.
        QTest::newRow("path text kept as written")
            << settingsFile("<IpaSavingPath> /srv/a&amp;b &lt;c&gt; </IpaSavingPath>")
            << QVariantMap{{"ipaSavingPath", " /srv/a&b <c> "}} << once({"ipaSavingPath"}) << QStringList{openWith};
    }
    void load()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QVariantMap, values);
        QFETCH(QVariantMap, emitted);
        QFETCH(QStringList, effects);

        // The file has to be in place before loadSettings(), which is where it is read.
        writeAll(settingsPath(), xml);
        RecordingPresenter presenter;
        Settings settings;
        RecordingEffects recorder;
        settings.setEffects(&recorder);
        // Starts from the values before loading and overlays those the row names, so an option the
        // row does not mention has to keep its value.
        QVariantMap expected = propertyValues(settings);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            expected.insert(it.key(), it.value());
        NotifySpies spies(&settings);

        // The presenter, recorder and spies are in place by now; attached after this call, they
        // would miss what it does.
        settings.loadSettings();

        QCOMPARE(propertyValues(settings), expected);
        QCOMPARE(spies.counts(), emitted);
        QCOMPARE(recorder.calls, effects);
        // Loading never writes. A file not read to its end is kept aside as it was (the next
        // save would replace it) and the user is told once, when the event loop runs.
        static const QStringList damagedRows = {"root is not Settings", "empty file",
                                                "malformed halfway keeps what came before", "cut off file",
                                                "child element inside an option ends reading"};
        // Rows are recognised by their tag, so renaming one of these rows or adding a damaged one
        // means updating the list above.
        const bool damaged = damagedRows.contains(QString::fromLatin1(QTest::currentDataTag()));
        // The damaged file is moved, not copied: its old name is free afterwards. An intact file
        // stays where it is.
        QCOMPARE(QFileInfo::exists(settingsPath()), !damaged);
        const QStringList aside = keptAside();
        QCOMPARE(aside.size(), damaged ? 1 : 0);
        // The bytes must be those written at the start, whether the file was moved or left alone.
        QCOMPARE(readAll(damaged ? aside.first() : settingsPath()), xml);
        waitForPostedEvents();
        QCOMPARE(presenter.boxes.size(), damaged ? 1 : 0);
        if (damaged) {
            QCOMPARE(presenter.boxes.first().title, QStringLiteral("设置"));
            // The box has to name the full path of the copy, so that the user can find it.
            QVERIFY(presenter.boxes.first().content.contains(aside.first()));
        }
    }

    void defaultsWithoutFile()
    {
        Settings settings;
        RecordingEffects recorder;
        settings.setEffects(&recorder);
        // Values that differ from the defaults, set before anything listens.
        settings.setIsAutoRun(true);
        // These setters bring the object away from its defaults, so loading has something to
        // reset; on a fresh object a reset that does nothing would pass.
        settings.setIsInstallAfterDownload(false);
        settings.setClientUpdateSetting(5);
        settings.setMaxDownloadingTaskCount(2);
        settings.setIpaSavingPath(QStringLiteral("/elsewhere"));
        settings.setPwd115(QStringLiteral("pw"));
        settings.setIsAutoContinueUnfinishedTask(false);
        // setIsAutoRun(true) above was recorded, so the list is emptied to leave only what loading
        // itself causes.
        recorder.calls.clear();
        NotifySpies spies(&settings);

        settings.loadSettings();

        // The second line confirms that the download folder lies in the temporary home and not in
        // that of the person running the test.
        const QString download = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(download.startsWith(home()));
        const QVariantMap expected{{"isAutoRun", false},
                                   {"isAssociateIPAFiles", false},
                                   {"isMinimizeWhenExit", false},
                                   {"isNotRemindCloseDialog", false},
                                   {"isInstallAfterDownload", true},
                                   {"isDeleteIPAAfterInstalled", false},
                                   {"clientUpdateSetting", 1},
                                   {"appUpdateSetting", 2},
                                   {"ipaSavingPath", download + QStringLiteral("/VUrodereza")},
                                   {"account115", QString()},
                                   {"pwd115", QString()},
                                   {"isAutoContinueUnfinishedTask", true},
                                   {"maxDownloadingTaskCount", 6}};
        QCOMPARE(propertyValues(settings), expected);
        // Without a file the other options return to their defaults silently and without effects;
        // only the path signals. The inner parentheses keep the macro from splitting its arguments
        // at commas within braces.
        QCOMPARE(spies.counts(), (QVariantMap{{"ipaSavingPathChanged", 1}}));
        QVERIFY(recorder.calls.isEmpty());
        // Loading makes the data folder and the default download folder but does not write
        // settings.xml; that takes a save.
        QVERIFY(QFileInfo(settings.dataFolder()).isDir());
        QVERIFY(!QFileInfo::exists(settingsPath()));
        QVERIFY(QFileInfo(settings.ipaSavingPath()).isDir());
    }

    // A settings.xml that names its own folder: the default folder is never made.
    void defaultFolderOnlyWithoutFile()
    {
        // This folder is only named, not created, and the path must be accepted as it stands.
        const QString own = m_root->filePath(QStringLiteral("own downloads"));
        writeAll(settingsPath(),
                 "<?xml version=\"1.0\"?><Settings><IpaSavingPath>" + own.toUtf8() + "</IpaSavingPath></Settings>");
        Settings settings;
        settings.loadSettings();
        QCOMPARE(settings.ipaSavingPath(), own);
        const QString download = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // These are the three places where a default folder could have been made, and none may
        // hold one.
        for (const QString &base : {download, home(), AppPaths::dataFolder()})
            QVERIFY2(!QFileInfo::exists(base + QStringLiteral("/VUrodereza")), qPrintable(base));
    }

    // Only a folder that exists or can be made; never the root of the file system.
    void defaultSavingPath_data()
    {
        // The expected text is a short name of a base followed by the folder below it; the base is
        // replaced by its real path when the row runs.
        QTest::addColumn<QStringList>("blocked"); // bases holding a plain file named VUrodereza
        QTest::addColumn<QString>("expected");
        QTest::newRow("download folder") << QStringList() << "download/VUrodereza";
        QTest::newRow("home when the download folder is blocked") << QStringList{"download"} << "home/VUrodereza";
        QTest::newRow("data folder when both are blocked") << QStringList{"download", "home"} << "data/VUrodereza";
        // With a plain file in the way in all three places, the data folder is used without a
        // folder of its own below it.
        QTest::newRow("data folder itself as the last resort") << QStringList{"download", "home", "data"} << "data";
    }
    void defaultSavingPath()
    {
        QFETCH(QStringList, blocked);
        QFETCH(QString, expected);
        const QMap<QString, QString> bases{
            {"download", QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)},
            {"home", home()},
            {"data", AppPaths::dataFolder()}};
        // A plain file of the same name keeps a folder from being made there, which forces the
        // next choice.
        for (const QString &name : blocked)
            writeAll(bases[name] + QStringLiteral("/VUrodereza"), "not a folder");
        // "download/VUrodereza" splits into the base download and the tail VUrodereza. For "data"
        // the tail is empty and the base path is expected as it is.
        const QString base = bases[expected.section(QLatin1Char('/'), 0, 0)];
        const QString tail = expected.section(QLatin1Char('/'), 1);
        // This call makes the folder, so the repeated call below meets one that already exists.
        QCOMPARE(Settings::defaultSavingPath(), tail.isEmpty() ? base : base + QLatin1Char('/') + tail);
        // An existing folder is taken as it is.
        if (blocked.isEmpty())
            QCOMPARE(Settings::defaultSavingPath(), base + QLatin1Char('/') + tail);
    }

    // The desktop's own download folder (user-dirs.dirs), whatever its name.
    void downloadFolderOfTheDesktop()
    {
        // The file must exist before the default is asked for. The new config folder of each case
        // keeps this entry from reaching the other cases.
        writeAll(m_root->filePath(QStringLiteral("config/user-dirs.dirs")),
                 QStringLiteral("XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n").toUtf8());
        QCOMPARE(Settings::defaultSavingPath(), home() + QStringLiteral("/下载/VUrodereza"));
        QVERIFY(QFileInfo(home() + QStringLiteral("/下载/VUrodereza")).isDir());
    }

    void unreadableFile()
    {
        // A folder exists under the name but cannot be read as a file, which tells this case apart
        // from a missing file.
        QVERIFY(QDir().mkpath(settingsPath())); // a folder where the file should be
        RecordingPresenter presenter;
        Settings settings;
        RecordingEffects recorder;
        settings.setEffects(&recorder);
        // Taken before loading: a file that exists but cannot be read leaves the values as they
        // were, instead of resetting them as a missing file does.
        const QVariantMap before = propertyValues(settings);
        NotifySpies spies(&settings);
        settings.loadSettings();
        QCOMPARE(propertyValues(settings), before);
        QVERIFY(spies.counts().isEmpty());
        QCOMPARE(recorder.calls, QStringList{"registerOpenWith"});
        // Out of the way of the next save, and said.
        QVERIFY(!QFileInfo::exists(settingsPath()));
        QCOMPARE(keptAside().size(), 1);
        // The entry is moved aside as the folder it was.
        QVERIFY(QFileInfo(keptAside().first()).isDir());
        waitForPostedEvents();
        QCOMPARE(presenter.boxes.size(), 1);
        // Saving works again because the name is free; a folder left there would block the new
        // file.
        QVERIFY(settings.saveSettings());
    }

    // Each damaged start keeps its file aside, never over another, and tells where; only the
    // newest few copies stay. What is not a copy the program made (another name, a link, a
    // folder) stays whatever its name.
    void keptAsideNewestFew()
    {
        // Must equal the number of copies the program keeps, since both the remaining files and
        // the text in the box are compared with it.
        constexpr int Kept = 3;
        const QDir folder(AppPaths::dataFolder());
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        const QString outside = m_root->filePath(QStringLiteral("outside.txt"));
        writeAll(outside, "a file elsewhere");
        // The first name lacks the time stamp of a copy. The other two are shaped like a copy with
        // a number added, so only their kind, a link and a folder, tells them apart from real
        // copies.
        const QStringList others = {QStringLiteral("settings.xml.damaged-notes.txt"),
                                    QStringLiteral("settings.xml.damaged-20000101-000000-7"),
                                    QStringLiteral("settings.xml.damaged-20000101-000000-8")};
        writeAll(folder.filePath(others.at(0)), "a user's notes");
        QVERIFY(QFile::link(outside, folder.filePath(others.at(1))));
        QVERIFY(folder.mkpath(others.at(2)));
        // A copy an earlier start made long ago.
        writeAll(folder.filePath(QStringLiteral("settings.xml.damaged-20000101-000000")), "the oldest");

        RecordingPresenter presenter;
        QStringList written;
        QStringList toldCopies; // the copy each start's box names, by its contents
        // Six starts run within moments of each other, so copies may get the same time stamp and
        // still must not replace one another.
        for (int start = 1; start <= 6; ++start) {
            // The elements are left open, so the file counts as damaged, and the number makes each
            // start's copy recognisable by its contents.
            written.append(QStringLiteral("<Settings><IsAutoRun>%1").arg(start));
            writeAll(settingsPath(), written.last().toUtf8());
            Settings settings;
            settings.loadSettings();
            waitForPostedEvents();
            // Boxes add up over the starts, so the total equals the number of the current start.
            QCOMPARE(presenter.boxes.size(), start);
            for (const QString &path : keptAside()) {
                // The line feed after the path matters: the name of one copy can be the beginning
                // of another, such as one ending in -000000 and one ending in -000000-7.
                if (presenter.boxes.last().content.contains(path + QLatin1Char('\n')))
                    toldCopies.append(QString::fromUtf8(readAll(path)));
            }
        }
        QStringList contents;
        for (const QString &path : keptAside()) {
            // Leaves out the link, the folder and the notes, so that only copies made by the
            // program are counted.
            if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()
                && !others.contains(QFileInfo(path).fileName()))
                contents.append(QString::fromUtf8(readAll(path)));
        }
        // Sorted by contents, because the listing goes by file name and need not follow the order
        // of the starts. Single digits sort correctly as text.
        contents.sort();
        // mid(3) leaves starts 4, 5 and 6, so the copy from long ago and the first three are gone.
        QCOMPARE(contents, written.mid(6 - Kept));
        // Each box named exactly one existing copy, the one from its own start, so a new copy is
        // not removed by the clean-up that comes with it.
        QCOMPARE(toldCopies, written);
        for (const RecordingPresenter::Box &box : std::as_const(presenter.boxes))
            QVERIFY2(box.content.contains(QStringLiteral("只保留最近 %1 份").arg(Kept)), qPrintable(box.content));
        QCOMPARE(readAll(folder.filePath(others.at(0))), QByteArray("a user's notes"));
        QVERIFY(QFileInfo(folder.filePath(others.at(1))).isSymLink());
        // The file behind the link must be untouched as well as the link.
        QCOMPARE(readAll(outside), QByteArray("a file elsewhere"));
        QVERIFY(QFileInfo(folder.filePath(others.at(2))).isDir());
    }

    void dataFolderCannotBeMade()
    {
        // A plain file takes the place of the data root, so no folder can be made below it. The
        // variable needs no restoring, as init() sets it again.
        const QString blocker = m_root->filePath(QStringLiteral("blocker"));
        writeAll(blocker, "a file, not a folder");
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
        const QString previous = QDir::currentPath();
        const QString work = m_root->filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QDir::setCurrent(work));
        // The current folder is the fallback, and this file shows that settings are really read
        // from there.
        writeAll(work + QStringLiteral("/settings.xml"), settingsFile("<IsMinimizeWhenExit>1</IsMinimizeWhenExit>"));

        RecordingPresenter presenter;
        Settings settings;
        settings.loadSettings();
        // Restored before the checks, because a failing check returns at once and would leave the
        // following cases in this folder.
        QDir::setCurrent(previous);

        // No wait is needed here: this message is shown during loading itself, unlike the one
        // about a damaged file.
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes[0].title, QStringLiteral("设置"));
        QCOMPARE(presenter.boxes[0].content, QStringLiteral("读取应用设置失败！"));
        QCOMPARE(presenter.boxes[0].style, 0);
        // The current folder is reported with links resolved, so the expected path is resolved
        // too.
        QCOMPARE(settings.dataFolder(), QFileInfo(work).canonicalFilePath());
        QVERIFY(settings.isMinimizeWhenExit());
    }

    void saveFailureIsReturned()
    {
        RecordingPresenter presenter;
        Settings settings;
        settings.loadSettings();
        // Loading made this folder; replacing it with a plain file leaves the save nowhere to
        // write.
        QVERIFY(QDir(settings.dataFolder()).removeRecursively());
        writeAll(settings.dataFolder(), "a file where the folder was");
        QVERIFY(!settings.saveSettings());
        QVERIFY(presenter.boxes.isEmpty()); // the caller tells the user
    }

    // Every setter signals even an unchanged value, except the count, which signals changes only.
    void setterEmission()
    {
        Settings settings;
        const QMetaObject *meta = settings.metaObject();
        // Goes through the declared properties, so a new one falls under the same rule without
        // being listed here.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            QSignalSpy spy(&settings, property.notifySignal());
            // Writing back the value just read gives a call that changes nothing, and a property
            // without a setter would fail here.
            QVERIFY(property.write(&settings, property.read(&settings)));
            const bool isCount = qstrcmp(property.name(), "maxDownloadingTaskCount") == 0;
            QVERIFY2(spy.count() == (isCount ? 0 : 1), property.name());
        }
    }

    void countClamping_data()
    {
        // The range is 1 to 6 and a new object starts at 6, so a value limited to 6 is no change
        // and does not signal.
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("emissions");
        QTest::newRow("0 stores 1") << 0 << 1 << 1;
        QTest::newRow("-5 stores 1") << -5 << 1 << 1;
        QTest::newRow("9 stores 6, unchanged") << 9 << 6 << 0;
        QTest::newRow("3") << 3 << 3 << 1;
        QTest::newRow("6, unchanged") << 6 << 6 << 0;
    }
    void countClamping()
    {
        QFETCH(int, value);
        QFETCH(int, stored);
        QFETCH(int, emissions);
        Settings settings;
        // The spy is attached before the call, as it would not see a signal sent earlier.
        QSignalSpy spy(&settings, &Settings::maxDownloadingTaskCountChanged);
        settings.setMaxDownloadingTaskCount(value);
        QCOMPARE(settings.maxDownloadingTaskCount(), stored);
        QCOMPARE(spy.count(), emissions);
    }

    void settersApplyEffects()
    {
        Settings settings;
        // Without effects the setter only stores the value. The recorded list starts with
        // associate, so attaching effects later does not replay this call.
        settings.setIsAutoRun(true); // nothing to apply to yet
        RecordingEffects recorder;
        settings.setEffects(&recorder);
        settings.setIsAssociateIPAFiles(true);
        // An unchanged value is applied again, which is why associate appears twice.
        settings.setIsAssociateIPAFiles(true);
        settings.setIsAssociateIPAFiles(false);
        settings.setIsAutoRun(true);
        settings.setIsAutoRun(false);
        // This option has no effect outside the object and must add nothing to the list.
        settings.setIsMinimizeWhenExit(true);
        QCOMPARE(recorder.calls,
                 (QStringList{"associate", "associate", "unassociate", "setAutoRun:1", "setAutoRun:0"}));
    }

    // A save killed at any moment leaves the previous or the new file, whole.
    void killedWhileSaving()
    {
        // The path of a helper program, supplied by the build, that saves settings repeatedly. It
        // has to be a separate process, since killing this one would end the test.
        const QString saver = QStringLiteral(SETTINGS_SAVER);
        const QString data = m_root->filePath(QStringLiteral("data"));
        const QString file = data + QStringLiteral("/Varnel/Quillon/settings.xml");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child is given the same data folder in which this case looks for the file.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("HOME"), home());

        // The seed goes into the failure messages, so the random choices of a failed run can be
        // repeated.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator rng(seed);
        const QByteArray context = "seed " + QByteArray::number(seed);
        // A saved path holds one letter repeated any number of times, or none. /srv/ipa-aaa&<>
        // matches, but /srv/ipa-aab&<> does not, so a file mixed from two saves is caught.
        const QRegularExpression savedPath(QStringLiteral("^/srv/ipa-(([a-z])\\2*)?&<>$"));
        bool saved = false;
        for (int round = 0; round < 100; ++round) {
            QProcess child;
            child.setProcessEnvironment(env);
            child.start(saver, {});
            QVERIFY2(child.waitForStarted(), context);
            // Most kills land in the save loop; the rest while the child is still starting.
            if (rng.bounded(4) != 0)
                QVERIFY2(child.waitForReadyRead(20000), context);
            // Waits up to about 20 ms, so that kills are spread over different moments of a save.
            QThread::usleep(rng.bounded(20000));
            // The child gets no chance to finish writing or clean up, which is the point of this
            // case.
            child.kill();
            QVERIFY2(child.waitForFinished(20000), context);
            // Stays true once any child has reported a save. From then on a whole file must be
            // there, even after a round whose child was killed before saving.
            saved = saved || child.readAllStandardOutput().contains("saved");
            if (!saved)
                continue;

            // Read only after the child has ended, so nothing changes the file during the check.
            const QByteArray bytes = readAll(file);
            QXmlStreamReader xml(bytes);
            QVERIFY2(xml.readNextStartElement() && xml.name() == QLatin1String("Settings"), context);
            QStringList names;
            while (xml.readNextStartElement()) {
                names << xml.name().toString();
                // Also moves the reader to the end tag, which the loop needs to find the next
                // element.
                const QString text = xml.readElementText();
                if (names.last() == QLatin1String("IpaSavingPath"))
                    QVERIFY2(savedPath.match(text).hasMatch(), context + " path " + text.left(40).toUtf8());
            }
            // The loop stops both at the end of Settings and at an error, so only this check tells
            // a whole file from a cut one.
            QVERIFY2(!xml.hasError(), context + " " + xml.errorString().toUtf8());
            QCOMPARE(names, kElements);
            // The reader stopped at the end of the root element, so the last bytes are checked
            // separately.
            QVERIFY2(bytes.endsWith("</Settings>\n"), context);
        }
        // If no round had seen a save, the checks in the loop would have been skipped and the case
        // would prove nothing.
        QVERIFY2(saved, context);
    }

    // instance() answers the one made, never makes one: null before and after its life, and an
    // object of the kind made meanwhile (a test's own) never takes its place.
    void instanceLifecycle()
    {
        // Starts from a known state, and shows that releasing is allowed when no instance exists.
        Settings::releaseInstance();
        QVERIFY(!Settings::instance());
        Settings *made = ServiceSlot<Settings>::make();
        // The object has no parent, so its life ends through releaseInstance() and not with
        // another object.
        QVERIFY(made && made->parent() == nullptr);
        QCOMPARE(Settings::instance(), made);
        // A second make() returns the existing object instead of replacing it.
        QCOMPARE(ServiceSlot<Settings>::make(), made);
        {
            Settings own;
            QCOMPARE(Settings::instance(), made);
        }
        QCOMPARE(Settings::instance(), made);
        // A QPointer turns null when its object is destroyed, so the check after the release shows
        // that the object is deleted at once and not merely forgotten.
        QPointer<Settings> guard(made);
        Settings::releaseInstance();
        QVERIFY(guard.isNull());
        QVERIFY(!Settings::instance());
    }
};

// Runs the cases with an event loop but without a GUI, which is enough for timers and posted
// notices and needs no display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
