// The message box document and the dialog frame, on the recording fakes: layout by the height
// formula, the buttons of each style, the answer before the quit, and which object a drag moves.

#include "documentharness.h"
#include "qmlwarnings.h"

#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

namespace {
const QUrl messageBox(QStringLiteral("qrc:/qml/Quillon_Desk/MessageBox.qml"));

// Maps the item's own origin into the coordinates of the scene, so that items under different
// parents can be compared with each other and with the root's edges.
qreal sceneX(QQuickItem *item)
{
    return item->mapToScene(QPointF(0, 0)).x();
}
qreal sceneY(QQuickItem *item)
{
    return item->mapToScene(QPointF(0, 0)).y();
}
}

class TestMessageBoxView : public QObject
{
    Q_OBJECT

private:
    // Builds a harness whose document sees the given title, text and style. These and the dialog
    // object are set before load(), because the document's bindings read them while it is being
    // created. A failed load gives null, so each test checks the pointer before it touches an
    // item.
    std::unique_ptr<DocumentHarness> open(const QString &title, const QString &content, int style)
    {
        auto harness = std::make_unique<DocumentHarness>();
        harness->setContextProperty(QStringLiteral("titleStr"), title);
        harness->setContextProperty(QStringLiteral("contentStr"), content);
        harness->setContextProperty(QStringLiteral("styleInt"), style);
        // The fake dialog is a member of the harness. The harness lives on the heap, so handing
        // the unique_ptr to the caller leaves this address valid.
        harness->setContextObject(QStringLiteral("dialog"), &harness->fakes.dialog);
        if (!harness->load(messageBox))
            return nullptr;
        return harness;
    }

private slots:
    void init() { QmlWarnings::failOnQmlWarnings(); }

    void oneLineInformationBox()
    {
        auto h = open(QStringLiteral("安装"), QStringLiteral("IPA文件已损坏！"), 0);
        QVERIFY(h);
        QQuickItem *root = h->root();
        QQuickItem *separator = h->item(QStringLiteral("separator"));
        QQuickItem *text = h->item(QStringLiteral("messageText"));
        QCOMPARE(root->width(), 589.0);
        // Without this check the height formula below would also hold for a separator that had
        // collapsed to nothing.
        QVERIFY(separator->height() > 0);
        // The box has no fixed height: 160 for the fixed parts, plus the separator and the laid
        // out text. A separator of 2 and a text of 18 would give 180.
        QCOMPARE(root->height(), 160 + separator->height() + text->height());
        // The view takes the document's size, which the box's placement reads.
        QCOMPARE(h->view()->size(), QSize(589, int(root->height())));

        QQuickItem *close = h->item(QStringLiteral("cancelButton"));
        QQuickItem *ok = h->item(QStringLiteral("okButton"));
        // Style 0 has a single button. It is the cancel button under another label, and the ok
        // button stays hidden.
        QCOMPARE(close->property("buttonText").toString(), QStringLiteral("关闭"));
        QVERIFY(close->isVisible());
        QVERIFY(!ok->isVisible());
        // The right edge of the button keeps 40 from the right edge of the box, so at a width of
        // 589 it ends at 549.
        QCOMPARE(sceneX(close) + close->width(), root->width() - 40);
        QCOMPARE(sceneY(close), root->height() - 60);
        QCOMPARE(h->item(QStringLiteral("titleText"))->property("text").toString(), QStringLiteral("安装"));
    }

    // Each row breaks in a different way: the words at spaces, the Chinese text between characters
    // without any space, and the path only inside its run of 300 letters, where word wrapping
    // alone finds no place to break.
    void longTextWrapsAndPushesTheButtonsDown_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("words") << QStringLiteral("the package could not be read because it is damaged ").repeated(8);
        QTest::newRow("chinese") << QStringLiteral("下列IPA安装包已损坏，请重新下载后安装。").repeated(6);
        QTest::newRow("unbroken path") << QStringLiteral("/home/user/Downloads/") + QStringLiteral("x").repeated(300)
                + QStringLiteral(".ipa");
    }
    void longTextWrapsAndPushesTheButtonsDown()
    {
        QFETCH(QString, content);
        auto h = open(QStringLiteral("安装"), content, 0);
        QVERIFY(h);
        QQuickItem *text = h->item(QStringLiteral("messageText"));
        QQuickItem *area = h->item(QStringLiteral("messageArea"));
        QQuickItem *buttons = h->item(QStringLiteral("buttonArea"));
        QCOMPARE(text->width(), 450.0);
        QVERIFY(text->property("lineCount").toInt() > 1);
        // The width of the item stays 450 even when a line runs past it. Only contentWidth, the
        // width of the laid out text, shows such an overflow.
        QVERIFY2(text->property("contentWidth").toReal() <= 450.0, "the text runs out of its column");
        // The buttons follow the text area at a distance of 60, and the box ends 60 below their
        // top. Every added line of text therefore moves the buttons and the bottom edge by the
        // same amount.
        QCOMPARE(sceneY(buttons), sceneY(area) + area->height() + 60);
        QCOMPARE(h->root()->height(), sceneY(buttons) + 60);
    }

    // Styles 1 and 7 must give the same pair of buttons, so both run through the same checks.
    void questionBoxButtons_data()
    {
        QTest::addColumn<int>("style");
        QTest::newRow("1") << 1;
        QTest::newRow("7") << 7;
    }
    void questionBoxButtons()
    {
        QFETCH(int, style);
        auto h = open(QStringLiteral("升级"), QStringLiteral("发现新版本客户端，是否现在升级？"), style);
        QVERIFY(h);
        QQuickItem *cancel = h->item(QStringLiteral("cancelButton"));
        QQuickItem *ok = h->item(QStringLiteral("okButton"));
        QVERIFY(ok->isVisible());
        QCOMPARE(ok->property("buttonText").toString(), QStringLiteral("确定"));
        QCOMPARE(cancel->property("buttonText").toString(), QStringLiteral("取消"));
        // The ok button stands to the left of cancel with a gap of 20 between them.
        QCOMPARE(sceneX(ok) + ok->width() + 20, sceneX(cancel));
        QCOMPARE(cancel->property("buttonTextColor").value<QColor>(), QColor(QStringLiteral("#6F6F6F")));
        // Only the file name is looked for, so the check does not depend on how the URL's path is
        // resolved.
        QVERIFY(cancel->property("leftNormalBg")
                    .toUrl()
                    .toString()
                    .contains(QLatin1String("gray_mid_button_normal_bg_l.png")));
        QVERIFY(!ok->property("leftNormalBg").toUrl().toString().contains(QLatin1String("gray")));
    }

    // Each way out answers first and quits second.
    void answerComesBeforeTheQuit_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("answer");
        // Closing by the title bar counts as a refusal in both styles tested with it; only the ok
        // button answers true.
        QTest::newRow("0 close") << 0 << "cancelButton"
                                 << "setResult(false)";
        QTest::newRow("0 title close") << 0 << "closeButton"
                                       << "setResult(false)";
        QTest::newRow("1 ok") << 1 << "okButton"
                              << "setResult(true)";
        QTest::newRow("1 cancel") << 1 << "cancelButton"
                                  << "setResult(false)";
        QTest::newRow("1 title close") << 1 << "closeButton"
                                       << "setResult(false)";
        QTest::newRow("7 ok") << 7 << "okButton"
                              << "setResult(true)";
    }
    void answerComesBeforeTheQuit()
    {
        QFETCH(int, style);
        QFETCH(QString, button);
        QFETCH(QString, answer);
        auto h = open(QStringLiteral("标题"), QStringLiteral("内容"), style);
        QVERIFY(h);
        h->click(h->item(button));
        // The whole log is compared, so a second answer, a repeated quit or the reverse order
        // fails as well.
        QCOMPARE(h->fakes.log.lines(), QStringList({answer, QStringLiteral("Qt.quit()")}));
    }

    // A drag over the text moves the box itself, not the dialog host.
    void dragMovesTheBox()
    {
        auto h = open(QStringLiteral("标题"), QStringLiteral("内容"), 0);
        QVERIFY(h);
        QQuickItem *text = h->item(QStringLiteral("messageText"));
        // The points are in the text's coordinates. From (5,5) to (25,15) the pointer travels 20
        // across and 10 down, which is the offset expected below; the release at the same point
        // must add no further move.
        h->press(text, QPointF(5, 5));
        h->moveTo(text, QPointF(25, 15));
        h->release(text, QPointF(25, 15));
        QCOMPARE(h->fakes.log.startingWith(QStringLiteral("dialog.moveDialog(")),
                 QStringList({QStringLiteral("dialog.moveDialog(20,10)")}));
        // The prefix tells the two receivers apart: an entry that begins with "dialog." does not
        // begin with "moveDialog(", so this finds only calls made without that prefix.
        QVERIFY(h->fakes.log.startingWith(QStringLiteral("moveDialog(")).isEmpty());
    }

    // Loads the frame alone, without the title, text and style that the message box needs. Moving
    // from (100,100) to (90,130) gives -10 and 30, so the offset must keep its sign.
    void dialogFrameDragMovesTheHost()
    {
        DocumentHarness h;
        QVERIFY(h.load(QUrl(QStringLiteral("qrc:/qml/Quillon_Desk/Controls/Dialog.qml"))));
        QCOMPARE(h.root()->size(), QSizeF(589, 200));
        QCOMPARE(h.root()->property("customFont").toString(), h.fakes.window.property("fontFamily").toString());
        h.press(h.root(), QPointF(100, 100));
        h.moveTo(h.root(), QPointF(90, 130));
        h.release(h.root(), QPointF(90, 130));
        QCOMPARE(h.fakes.log.lines(), QStringList({QStringLiteral("moveDialog(-10,30)")}));
    }
};

// The generated moc code is included at the end because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_MAIN(TestMessageBoxView)
#include "tst_messageboxview.moc"
