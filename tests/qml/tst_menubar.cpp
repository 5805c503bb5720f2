// The menu bar's close button, the one control of the main view that ends the program itself:
// with "don't ask again" it quits through the view, otherwise it opens the close prompt.

#include "documentharness.h"
#include "qmlwarnings.h"

#include <QQuickItem>
#include <QtTest>

class TestMenuBar : public QObject
{
    Q_OBJECT
private slots:
    void init() { QmlWarnings::failOnQmlWarnings(); }

    void closeButton_data()
    {
        QTest::addColumn<bool>("notRemind");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("quits");
        QTest::newRow("asks first") << false << QStringList{QStringLiteral("showDialog(185,200,2)")} << 0;
        QTest::newRow("quits at once") << true << QStringList{QStringLiteral("Qt.quit()")} << 1;
    }
    void closeButton()
    {
        QFETCH(bool, notRemind);
        QFETCH(QStringList, calls);
        QFETCH(int, quits);
        DocumentHarness harness;
        harness.fakes.settings.setProperty("isNotRemindCloseDialog", notRemind);
        QVERIFY(harness.load(QUrl(QStringLiteral("qrc:/qml/Quillon_Desk/main.qml"))));
        QQuickItem *close = harness.item(QStringLiteral("closeButton"));
        QVERIFY(close);
        harness.fakes.log.clear();
        harness.click(close);
        QCOMPARE(harness.fakes.log.lines(), calls);
        QCOMPARE(harness.quitCount(), quits);
    }
};

QTEST_MAIN(TestMenuBar)
#include "tst_menubar.moc"
