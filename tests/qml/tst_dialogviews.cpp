// The close, about and update dialogs over the program's real options object (on a fresh data
// folder): the close dialog starts from the options and writes its choice before it closes and
// the main window acts; the update dialog hands on web addresses only.

#include "documentharness.h"
#include "fakewindow.h"
#include "optionrecorder.h"
#include "qmlwarnings.h"
#include "settings.h"
#include "urlrecorder.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

namespace {
const QString kDocuments = QStringLiteral("qrc:/qml/Quillon_Desk/");
}

class TestDialogViews : public QObject
{
    Q_OBJECT

    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<FakeWindow> m_window;
    std::unique_ptr<OptionRecorder> m_recorder;
    std::unique_ptr<DocumentHarness> m_h;

    // Opens a dialog with the real options as "settings" and a window fake that knows them.
    DocumentHarness *open(const QString &document)
    {
        m_h = std::make_unique<DocumentHarness>();
        m_window = std::make_unique<FakeWindow>(&m_h->fakes.log, m_settings.get());
        m_h->setContextObject(QStringLiteral("settings"), m_settings.get());
        m_h->setContextObject(QStringLiteral("window"), m_window.get());
        m_h->setContextProperty(QStringLiteral("downloadPageUrl"), QStringLiteral("http://127.0.0.1:1/download.html"));
        if (!m_h->load(QUrl(kDocuments + document)))
            return nullptr;
        m_recorder = std::make_unique<OptionRecorder>(m_settings.get(), &m_h->fakes.log);
        return m_h.get();
    }

    QQuickItem *item(const char *name) const { return m_h->item(QLatin1String(name)); }
    bool checked(const char *name) const { return item(name)->property("isChecked").toBool(); }
    void clickBox(const char *name)
    {
        m_h->click(item(name)->findChild<QQuickItem *>(QStringLiteral("checkBox")));
    }
    void clickRadio(const char *name)
    {
        m_h->click(item(name)->findChild<QQuickItem *>(QStringLiteral("radioRing")));
    }

private slots:
    void init()
    {
        QmlWarnings::failOnQmlWarnings();
        // Options as a user left them, on disk.
        m_settings = std::make_unique<Settings>();
        m_settings->loadSettings();
        m_settings->setIsAutoRun(true);
        m_settings->setIsAssociateIPAFiles(false);
        m_settings->setIsMinimizeWhenExit(true);
        m_settings->setIsNotRemindCloseDialog(false);
        m_settings->setIsInstallAfterDownload(false);
        m_settings->setIsDeleteIPAAfterInstalled(true);
        m_settings->setClientUpdateSetting(2);
        m_settings->setIpaSavingPath(QDir::home().filePath(QStringLiteral("Packages")));
        m_settings->setMaxDownloadingTaskCount(3);
        m_settings->setIsAutoContinueUnfinishedTask(false);
        QVERIFY(m_settings->saveSettings());
        UrlRecorder::instance()->clear();
    }
    void cleanup()
    {
        m_recorder.reset();
        m_h.reset();
        m_window.reset();
        m_settings.reset();
    }

    void closeDialogStartsFromTheOption_data()
    {
        QTest::addColumn<bool>("minimize");
        QTest::newRow("tray") << true;
        QTest::newRow("quit") << false;
    }
    void closeDialogStartsFromTheOption()
    {
        QFETCH(bool, minimize);
        m_settings->setIsMinimizeWhenExit(minimize);
        m_settings->setIsNotRemindCloseDialog(true);
        QVERIFY(open(QStringLiteral("CloseDialog.qml")));
        QCOMPARE(checked("minimizeRadio"), minimize);
        QCOMPARE(checked("quitRadio"), !minimize);
        // Never ticked at first, whatever the option.
        QVERIFY(!checked("notRemindBox"));
    }

    // Confirm: both options written, then the dialog closes, then the main window acts.
    void closeDialogConfirm_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("minimize");
        QTest::newRow("tray, ask no more") << "minimizeRadio" << true << true;
        QTest::newRow("quit") << "quitRadio" << false << false;
    }
    void closeDialogConfirm()
    {
        QFETCH(QString, radio);
        QFETCH(bool, tick);
        QFETCH(bool, minimize);
        m_settings->setIsMinimizeWhenExit(!minimize);
        QVERIFY(open(QStringLiteral("CloseDialog.qml")));
        clickRadio(qPrintable(radio));
        if (tick)
            clickBox("notRemindBox");
        m_h->fakes.log.clear();
        m_h->click(item("confirmButton"));
        QCOMPARE(m_h->fakes.log.lines(), (QStringList{"set isMinimizeWhenExit()", "set isNotRemindCloseDialog()",
                                                      "Qt.quit()", "quitWindow()"}));
        QCOMPARE(m_settings->isMinimizeWhenExit(), minimize);
        QCOMPARE(m_settings->isNotRemindCloseDialog(), tick);
    }

    void closeDialogCancel_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("cancel") << "cancelButton";
        QTest::newRow("close") << "closeButton";
    }
    void closeDialogCancel()
    {
        QFETCH(QString, button);
        QVERIFY(open(QStringLiteral("CloseDialog.qml")));
        clickRadio("quitRadio");
        clickBox("notRemindBox");
        m_h->fakes.log.clear();
        m_h->click(item(qPrintable(button)));
        QCOMPARE(m_h->fakes.log.lines(), QStringList{QStringLiteral("Qt.quit()")});
        QVERIFY(m_settings->isMinimizeWhenExit());
        QVERIFY(!m_settings->isNotRemindCloseDialog());
    }

    void aboutDialog()
    {
        QVERIFY(open(QStringLiteral("AboutDialog.qml")));
        QCOMPARE(item("versionText")->property("text").toString(), QStringLiteral("Tessaly 1.0.0 beta "));
        m_h->click(item("closeDialogButton"));
        QCOMPARE(m_h->fakes.log.lines(), QStringList{QStringLiteral("Qt.quit()")});
    }

    // The download page comes from the server's reply: only a web address is opened.
    void updateDialogOpensWebAddressesOnly_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("http") << "http://127.0.0.1:1/download.html" << true;
        QTest::newRow("https") << "https://example.invalid/client" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no host") << "http:///x" << false;
    }
    void updateDialogOpensWebAddressesOnly()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        m_h = std::make_unique<DocumentHarness>();
        m_h->setContextProperty(QStringLiteral("downloadPageUrl"), address);
        QVERIFY(m_h->load(QUrl(kDocuments + QStringLiteral("UpdateDialog.qml"))));
        UrlRecorder::instance()->clear();
        m_h->click(item("okButton"));
        QCOMPARE(UrlRecorder::instance()->opened(), opened ? QStringList{address} : QStringList());
        QCOMPARE(m_h->fakes.log.lines(), QStringList{QStringLiteral("Qt.quit()")});
    }

    void updateDialogCancel()
    {
        m_h = std::make_unique<DocumentHarness>();
        m_h->setContextProperty(QStringLiteral("downloadPageUrl"), QStringLiteral("http://127.0.0.1:1/"));
        QVERIFY(m_h->load(QUrl(kDocuments + QStringLiteral("UpdateDialog.qml"))));
        m_h->click(item("cancelButton"));
        QCOMPARE(m_h->fakes.log.lines(), QStringList{QStringLiteral("Qt.quit()")});
        QVERIFY(UrlRecorder::instance()->opened().isEmpty());
    }

    // Dragging a dialog anywhere moves the dialog host.
    void dragMovesTheDialog()
    {
        QVERIFY(open(QStringLiteral("AboutDialog.qml")));
        QQuickItem *root = m_h->root();
        m_h->press(root, QPointF(300, 120));
        m_h->moveTo(root, QPointF(320, 110));
        m_h->release(root, QPointF(320, 110));
        QCOMPARE(m_h->fakes.log.startingWith(QStringLiteral("moveDialog(")).value(0), QStringLiteral("moveDialog(20,-10)"));
    }
};

QTEST_MAIN(TestDialogViews)
#include "tst_dialogviews.moc"
