// The close, about and update dialogs over the program's real options object (on a fresh data
// folder): the close dialog starts from the options and writes its choice before it closes and
// the main window acts; the update dialog hands on web addresses only.

#include "optionsdialogfixture.h"
#include "qmlwarnings.h"
#include "settings.h"
#include "urlrecorder.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

namespace {
// Base for the update dialog tests, which load their document by full address; the others pass
// open() a bare file name.
const QString kDocuments = QStringLiteral("qrc:/qml/Quillon_Desk/");
}

// Each test loads one dialog into the harness, clicks its items and compares the whole call log,
// so a missing, extra or misplaced call fails it. The close dialog tests also read the options
// back through m_settings, and the update dialog tests read UrlRecorder, an instance shared
// between tests.
class TestDialogViews : public QObject, protected OptionsDialogFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each data row too, so no row sees addresses recorded by the one
    // before.
    void init()
    {
        QmlWarnings::failOnQmlWarnings();
        QVERIFY(startFromUserOptions());
        UrlRecorder::instance()->clear();
    }
    // Runs even when a failed check has returned early from the test.
    void cleanup() { closeDialog(); }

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
        // Set to true on purpose: with the option off, an unticked box would not show that the
        // dialog ignores it.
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
        // Stores the opposite of the expected result, so the final comparison can pass only if
        // confirming wrote the option. For the "quit" row true is stored and false must come back.
        m_settings->setIsMinimizeWhenExit(!minimize);
        QVERIFY(open(QStringLiteral("CloseDialog.qml")));
        clickRadio(qPrintable(radio));
        if (tick)
            clickBox("notRemindBox");
        // Drops what opening and choosing logged, leaving the button's own calls.
        m_h->fakes.log.clear();
        m_h->click(item("confirmButton"));
        // Both setters are expected in both rows, even in "quit", where the box stays unticked.
        QCOMPARE(
            m_h->fakes.log.lines(),
            (QStringList{"set isMinimizeWhenExit()", "set isNotRemindCloseDialog()", "Qt.quit()", "quitWindow()"}));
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
        // The clicks chose quit and ticked the box, so a choice written despite cancelling would
        // flip one of these two values.
        QVERIFY(m_settings->isMinimizeWhenExit());
        QVERIFY(!m_settings->isNotRemindCloseDialog());
    }

    void aboutDialog()
    {
        QVERIFY(open(QStringLiteral("AboutDialog.qml")));
        QCOMPARE(item("versionText")->property("text").toString(), QStringLiteral("Tessaly 1.0.0 beta "));
        m_h->click(item("closeDialogButton"));
        // The log is not cleared after opening, so a call logged while loading would fail this
        // too.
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
        // Has a web scheme but an empty host, so checking the scheme alone would not refuse it.
        QTest::newRow("no host") << "http:///x" << false;
    }
    void updateDialogOpensWebAddressesOnly()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        // Built here instead of through open(), so that the address is in the context before the
        // document loads.
        m_h = std::make_unique<DocumentHarness>();
        m_h->setContextProperty(QStringLiteral("downloadPageUrl"), address);
        QVERIFY(m_h->load(QUrl(kDocuments + QStringLiteral("UpdateDialog.qml"))));
        UrlRecorder::instance()->clear();
        m_h->click(item("okButton"));
        QCOMPARE(UrlRecorder::instance()->opened(), opened ? QStringList{address} : QStringList());
        // The dialog closes even when the address was refused.
        QCOMPARE(m_h->fakes.log.lines(), QStringList{QStringLiteral("Qt.quit()")});
    }

    void updateDialogCancel()
    {
        m_h = std::make_unique<DocumentHarness>();
        // An address that would be opened on OK, so an empty record is due to the cancel button
        // and not to the address check.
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
        // The move is the pointer's offset from the press: 320 - 300 = 20 and 110 - 120 = -10.
        // With no such line logged, value(0) gives an empty string and the comparison fails
        // cleanly.
        QCOMPARE(m_h->fakes.log.startingWith(QStringLiteral("moveDialog(")).value(0),
                 QStringLiteral("moveDialog(20,-10)"));
    }
};

QTEST_MAIN(TestDialogViews)
#include "tst_dialogviews.moc"
