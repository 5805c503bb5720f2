// The settings dialog over the program's real options object (on a fresh data folder): the
// controls start from the options, confirm writes them in order, saves and closes, cancel leaves
// settings.xml as it was.

#include "optionsdialogfixture.h"
#include "qmlwarnings.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

namespace {
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
}

class TestSettingDialogView : public QObject, protected OptionsDialogFixture
{
    Q_OBJECT

    QString settingsFile() const { return QDir(m_settings->dataFolder()).filePath(QStringLiteral("settings.xml")); }
    void showTab(const char *tab) { m_h->click(item(tab)); }

private slots:
    void init()
    {
        QmlWarnings::failOnQmlWarnings();
        QVERIFY(startFromUserOptions());
    }
    void cleanup() { closeDialog(); }

    void settingsStartFromTheOptions()
    {
        QVERIFY(open(QStringLiteral("SettingDialog.qml")));
        QVERIFY(checked("autoRunBox"));
        QVERIFY(!checked("associateBox"));
        QVERIFY(checked("minimizeRadio"));
        QVERIFY(!checked("quitRadio"));
        QVERIFY(!checked("notRemindBox"));
        QVERIFY(!checked("installAfterDownloadBox"));
        QVERIFY(checked("deleteAfterInstallBox"));
        QVERIFY(!checked("askUpdateRadio"));
        QVERIFY(checked("noUpdateRadio"));
        QVERIFY(item("basicPanel")->isVisible());
        QVERIFY(!item("downloadPanel")->isVisible());
        showTab("downloadTab");
        QVERIFY(item("downloadPanel")->isVisible());
        QVERIFY(!item("basicPanel")->isVisible());
        QCOMPARE(item("folderBox")->property("text").toString(), m_settings->ipaSavingPath());
        QCOMPARE(item("countBox")->property("text").toString(), QStringLiteral("3"));
        QVERIFY(!checked("autoContinueBox"));
    }

    // Confirm writes every option shown, basic panel first, then the download panel, saves the
    // file and closes, in that order.
    void confirmWritesInOrder()
    {
        QVERIFY(open(QStringLiteral("SettingDialog.qml")));
        clickBox("associateBox");
        clickRadio("quitRadio");
        clickRadio("askUpdateRadio");
        showTab("downloadTab");
        typeInto("folderBox", QStringLiteral("/no/such/folder yet"));
        typeInto("countBox", QStringLiteral("5"));
        clickBox("autoContinueBox");
        m_h->fakes.log.clear();
        m_h->click(item("confirmButton"));
        QCOMPARE(m_h->fakes.log.lines(),
                 (QStringList{"set isAutoRun()", "set isAssociateIPAFiles()", "set isMinimizeWhenExit()",
                              "set isNotRemindCloseDialog()", "set isInstallAfterDownload()",
                              "set isDeleteIPAAfterInstalled()", "set clientUpdateSetting()", "set ipaSavingPath()",
                              "set isAutoContinueUnfinishedTask()", "set maxDownloadingTaskCount()", "Qt.quit()"}));
        // What confirm saved is what the next start reads.
        Settings reread;
        reread.loadSettings();
        QCOMPARE(reread.isAutoRun(), true);
        QCOMPARE(reread.isAssociateIPAFiles(), true);
        QCOMPARE(reread.isMinimizeWhenExit(), false);
        QCOMPARE(reread.isDeleteIPAAfterInstalled(), true);
        QCOMPARE(reread.clientUpdateSetting(), 1);
        // A folder that does not exist is kept as typed: the download makes it or reports.
        QCOMPARE(reread.ipaSavingPath(), QStringLiteral("/no/such/folder yet"));
        QCOMPARE(reread.maxDownloadingTaskCount(), 5);
        QCOMPARE(reread.isAutoContinueUnfinishedTask(), true);
    }

    void taskCountBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("saved");
        QTest::newRow("0") << "0" << 1;
        QTest::newRow("-3") << "-3" << 1;
        QTest::newRow("empty") << "" << 1;
        QTest::newRow("no number") << "many" << 1;
        QTest::newRow("7") << "7" << 6;
        QTest::newRow("100") << "100" << 6;
        QTest::newRow("4") << "4" << 4;
        QTest::newRow("number first") << "2 tasks" << 2;
        QTest::newRow("decimal only") << "0x5" << 1;
    }
    void taskCountBox()
    {
        QFETCH(QString, typed);
        QVERIFY(open(QStringLiteral("SettingDialog.qml")));
        typeInto("countBox", typed);
        m_h->click(item("confirmButton"));
        QTEST(m_settings->maxDownloadingTaskCount(), "saved");
    }

    // A blank folder box keeps the folder in use; anything else is saved as typed.
    void folderBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("kept");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("blank") << "   " << true;
        QTest::newRow("relative") << "Downloads" << false;
        QTest::newRow("with blanks") << " /tmp/a b " << false;
    }
    void folderBox()
    {
        QFETCH(QString, typed);
        QFETCH(bool, kept);
        const QString before = m_settings->ipaSavingPath();
        QVERIFY(open(QStringLiteral("SettingDialog.qml")));
        typeInto("folderBox", typed);
        m_h->click(item("confirmButton"));
        QCOMPARE(m_settings->ipaSavingPath(), kept ? before : typed);
        QCOMPARE(m_h->fakes.log.count(QStringLiteral("Qt.quit()")), 1);
    }

    // Cancel and close leave every option and the file as they were.
    void cancelChangesNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("cancel") << "cancelButton";
        QTest::newRow("close") << "closeButton";
    }
    void cancelChangesNothing()
    {
        QFETCH(QString, button);
        const QByteArray before = fileBytes(settingsFile());
        QVERIFY(open(QStringLiteral("SettingDialog.qml")));
        clickBox("autoRunBox");
        clickRadio("quitRadio");
        showTab("downloadTab");
        typeInto("countBox", QStringLiteral("1"));
        typeInto("folderBox", QStringLiteral("/elsewhere"));
        m_h->fakes.log.clear();
        m_h->click(item(qPrintable(button)));
        QCOMPARE(m_h->fakes.log.lines(), QStringList{QStringLiteral("Qt.quit()")});
        QCOMPARE(fileBytes(settingsFile()), before);
        QCOMPARE(m_settings->maxDownloadingTaskCount(), 3);
    }

    // A folder picked with the chooser is in effect at once and shows in the box, typed text
    // or not; cancelling afterwards leaves the file as it was until the next save.
    void chosenFolder()
    {
        const QByteArray before = fileBytes(settingsFile());
        QVERIFY(open(QStringLiteral("SettingDialog.qml")));
        showTab("downloadTab");
        typeInto("folderBox", QStringLiteral("/typed/by/hand"));
        m_window->setChosenFolder(QStringLiteral("/chosen/folder"));
        m_h->click(item("changeFolderButton"));
        QVERIFY(m_h->fakes.log.contains(QStringLiteral("openFileDialog()")));
        QCOMPARE(m_settings->ipaSavingPath(), QStringLiteral("/chosen/folder"));
        QCOMPARE(item("folderBox")->property("text").toString(), QStringLiteral("/chosen/folder"));
        m_h->click(item("cancelButton"));
        QCOMPARE(fileBytes(settingsFile()), before);
    }

    // An update choice the dialog has no button for is shown as neither and written back as it is.
    void unknownUpdateChoiceKept()
    {
        m_settings->setClientUpdateSetting(0);
        QVERIFY(open(QStringLiteral("SettingDialog.qml")));
        QVERIFY(!checked("askUpdateRadio"));
        QVERIFY(!checked("noUpdateRadio"));
        m_h->click(item("confirmButton"));
        QCOMPARE(m_settings->clientUpdateSetting(), 0);
    }
};

QTEST_MAIN(TestSettingDialogView)
#include "tst_settingdialogview.moc"
