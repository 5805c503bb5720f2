// What a person sees: the real main window and its message boxes on an X screen (run under
// xvfb-run), grabbed from the screen into <build>/screenshots/ and checked at a few pixels.

#include "localstoreserver.h"
#include "mainwindow.h"
#include "msgbox.h"
#include "newestbox.h"
#include "qmlwarnings.h"
#include "screenshots.h"
#include "serviceslot.h"
#include "settings.h"
#include "storecatalog.h"
#include "webwidget.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <QtTest>

#include <functional>

namespace {
// A screen pixel at a point of an item of the box's document.
QColor pixelAt(const QImage &shot, MsgBox *box, const char *objectName, QPointF at = QPointF(-1, -1))
{
    // Searches the whole tree below the root by objectName. A missing item gives an invalid
    // colour, which reads as black and so fails the white, orange and grey checks in
    // boxProblems().
    auto *item = box->view()->rootObject()->findChild<QQuickItem *>(QLatin1String(objectName));
    if (!item)
        return {};
    // A negative x, as in the default argument, stands for the centre of the item.
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    // The global position is used directly as the index into the image, so the shot has to start
    // at the screen's origin with one image pixel per unit.
    const QPoint global = box->view()->mapToGlobal(item->mapToScene(at).toPoint());
    return shot.pixelColor(global);
}

// One character in the range U+4E00 to U+9FFF is enough, so a label that mixes Latin letters with
// Chinese counts as Chinese.
bool hasChinese(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff)
            return true;
    }
    return false;
}

// Strong red with little blue; green is not looked at. (255,150,0) passes, while white fails
// because its blue is 255.
bool isOrange(const QColor &c)
{
    return c.red() > 200 && c.blue() < 120;
}

// Empty when the box of the style is on screen: its white panel, its button faces (orange; for
// style 1 the cancel button grey) and the title's ink, so that the Chinese glyphs were drawn.
QString boxProblems(const QImage &shot, MsgBox *box, int style)
{
    QString wrong;
    const QColor panel = pixelAt(shot, box, "messageArea", QPointF(440, 2));
    if (panel != QColor(Qt::white))
        wrong += QStringLiteral("panel %1; ").arg(panel.name());
    // Sampled 3 from the left edge instead of at the default centre, where the ink of the label
    // could be hit.
    const QColor cancelFace = pixelAt(shot, box, "cancelButton", QPointF(3, 15));
    const QColor okFace = pixelAt(shot, box, "okButton", QPointF(3, 15));
    // In style 0 the cancel button is the only one shown and wears the orange face. The ok colour
    // was read too but is not judged, since that button is hidden.
    if (style == 0) {
        if (!isOrange(cancelFace))
            wrong += QStringLiteral("cancel face %1, not orange; ").arg(cancelFace.name());
    } else {
        // Grey means red and blue less than 8 apart, with red between 190 and 250. (230,230,230)
        // passes; white fails the upper limit, and an orange face fails the comparison of red with
        // blue.
        if (!(qAbs(cancelFace.red() - cancelFace.blue()) < 8 && cancelFace.red() > 190 && cancelFace.red() < 250))
            wrong += QStringLiteral("cancel face %1, not grey; ").arg(cancelFace.name());
        if (!isOrange(okFace))
            wrong += QStringLiteral("ok face %1, not orange; ").arg(okFace.name());
    }
    // The darkest pixel of the title.
    auto *title = box->view()->rootObject()->findChild<QQuickItem *>(QStringLiteral("titleText"));
    const QPoint corner = box->view()->mapToGlobal(title->mapToScene(QPointF(0, 0)).toPoint());
    // Starts at white, so only a darker pixel replaces it. A title without glyphs on the white
    // panel stays near lightness 255 and is reported by the limit of 120, while dark text such as
    // #333333 has lightness 51 and passes.
    QColor ink(Qt::white);
    for (int y = 0; y < int(title->height()); ++y) {
        for (int x = 0; x < int(title->width()); ++x) {
            const QColor c = shot.pixelColor(corner + QPoint(x, y));
            if (c.lightness() < ink.lightness())
                ink = c;
        }
    }
    if (ink.lightness() >= 120)
        wrong += QStringLiteral("title ink %1; ").arg(ink.name());
    return wrong;
}
}

class TestScreens : public QObject
{
    Q_OBJECT

private:
    MainWindow *m_window = nullptr;
    LocalStoreServer m_store;

    // Has to be called before the box is opened, because showMessageBox() returns only after the
    // answer. The zero timer then fires inside the box's own event loop and hands the box to look,
    // which must answer it with setResult(). The callback is captured by value since this function
    // returns before the timer fires.
    void whileBoxShows(std::function<void(MsgBox *)> look)
    {
        // Whatever happens, the box is answered, so the wait always ends.
        QTimer::singleShot(0, m_window, [this, look] {
            MsgBox *box = newestBox(m_window);
            (void)QTest::qWaitFor(
                [&] {
                    // Looked up again on every round, because the box may not exist yet at the
                    // first one. The window handle is null until the native window has been
                    // created, so it is tested before isExposed().
                    box = newestBox(m_window);
                    return box && box->windowHandle() && box->windowHandle()->isExposed();
                },
                5000);
            // The result of the wait is ignored: a box that was never exposed is still passed on,
            // so that it gets its answer. With no box at all look is not called, and the caller's
            // initial failure text stays.
            if (box)
                look(box);
        });
    }

private slots:
    void initTestCase()
    {
        // The tests read pixels from the screen and click with an X tool, so another platform
        // plugin could not serve them.
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run under xvfb-run with the xcb platform");
        // The local store stands in for the store's servers, so the browser shows its pages.
        new StoreCatalog(&m_store);
        QVERIFY(m_store.listen());
        // The order matters: the address is read once the server listens, and it is in the
        // environment before the main window is made, so the first page already comes from the
        // local store.
        qputenv("TESSALY_STORE_URL", m_store.baseUrl().toString().toUtf8());
        qputenv("TESSALY_API_URL", m_store.baseUrl().toString().toUtf8());
        m_window = new MainWindow;
        m_window->move(40, 40);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // The page must have finished loading before any test grabs the screen or opens its menu.
        QTRY_COMPARE_WITH_TIMEOUT(m_window->webWidget()->progress(), 100, 20000);
    }
    // If the setup stopped before the window was made, the pointer is still null and delete does
    // nothing.
    void cleanupTestCase() { delete m_window; }
    void init() { QmlWarnings::failOnQmlWarnings(); }

    void fontDrawsChinese()
    {
        // Asks the font database about the family itself, so glyphs borrowed from a fallback font
        // do not count.
        QVERIFY2(QFontDatabase::writingSystems(m_window->fontFamily()).contains(QFontDatabase::SimplifiedChinese),
                 qPrintable(m_window->fontFamily()));
    }

    // The documents name "微软雅黑": it resolves to the family of the Chinese texts, so the about
    // dialog's Latin version line is drawn in it, not in the desktop's default Latin family.
    void aboutDialogFont()
    {
        // QFont only repeats the requested name; QFontInfo gives the family that was really
        // matched, which is what must be compared.
        QCOMPARE(QFontInfo(QFont(QStringLiteral("微软雅黑"))).family(), m_window->fontFamily());
        QCOMPARE(QFontInfo(QFont(QStringLiteral("宋体"))).family(), m_window->fontFamily());
        // Centres a frame of 589 by 200 in the window. A window of 959 by 600 gives 185 and 200.
        m_window->showDialog((m_window->width() - 589) / 2, (m_window->height() - 200) / 2, MainWindow::AboutDialog);
        QVERIFY(QTest::qWaitForWindowExposed(m_window->dialogHost()));
        QQuickItem *version =
            m_window->dialogView()->rootObject()->findChild<QQuickItem *>(QStringLiteral("versionText"));
        QVERIFY(version);
        const QFont drawn = version->property("font").value<QFont>();
        QCOMPARE(QFontInfo(drawn).family(), m_window->fontFamily());
        // The width laid out is the CJK family's width of the line.
        QFont expected(m_window->fontFamily());
        // Size and weight must equal those of the version line in the document, otherwise the
        // widths compared below differ even with the right family.
        expected.setPixelSize(17);
        expected.setBold(true);
        const qreal width = QFontMetricsF(expected).horizontalAdvance(version->property("text").toString());
        // The two widths come from separate measurements, so a difference below 1.5 is accepted as
        // rounding.
        QVERIFY2(qAbs(version->property("contentWidth").toReal() - width) < 1.5,
                 qPrintable(QStringLiteral("laid out %1, the family's width %2")
                                .arg(version->property("contentWidth").toReal())
                                .arg(width)));
        const QRect area = m_window->dialogHost()->geometry();
        const QString wrong = Screenshots::poll(QStringLiteral("about_dialog"), QRect(), [&](const QImage &shot) {
            // Pure black at the centre of the dialog is taken as nothing drawn. The callback
            // returns the problem as text, empty when the shot is good.
            return Screenshots::pixelIsNot(shot, area.center(), QColor(Qt::black), 0);
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // Emits the signal that Qt.quit() in the document would raise, which closes the dialog by
        // its usual path. The test waits until the host is hidden, so it does not cover the next
        // test's screen.
        emit m_window->dialogView()->engine()->quit();
        QTRY_VERIFY(!m_window->dialogHost()->isVisible());
    }

    // Qt's own folder chooser speaks Chinese like the program.
    void folderChooserInChinese()
    {
        // Starts as a failure and is cleared only once a chooser has been found, so a callback
        // that finds none cannot pass.
        QString wrong = QStringLiteral("no folder chooser was shown");
        // Set up before openFileDialog(), which blocks while the chooser is open. Capturing the
        // locals by reference works for the same reason: they outlive the callback, because the
        // call returns only after the chooser is rejected.
        QTimer::singleShot(0, m_window, [&] {
            QFileDialog *chooser = nullptr;
            (void)QTest::qWaitFor(
                [&] {
                    // openFileDialog() does not hand out its dialog, so it is searched among the
                    // top level widgets. A native chooser would not appear there as a visible
                    // QFileDialog.
                    for (QWidget *top : QApplication::topLevelWidgets()) {
                        if (auto *dialog = qobject_cast<QFileDialog *>(top); dialog && dialog->isVisible())
                            chooser = dialog;
                    }
                    return chooser && chooser->windowHandle() && chooser->windowHandle()->isExposed();
                },
                20000);
            if (!chooser)
                return;
            wrong.clear();
            // Each label without a Chinese character is added to the text, so one run names all
            // the untranslated ones.
            for (const auto label :
                 {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::Accept, QFileDialog::Reject}) {
                if (!hasChinese(chooser->labelText(label)))
                    wrong += chooser->labelText(label) + QStringLiteral("; ");
            }
            const QRect area = chooser->frameGeometry();
            wrong += Screenshots::poll(QStringLiteral("folder_chooser"), QRect(), [&](const QImage &shot) {
                return Screenshots::pixelIsNot(shot, area.center(), QColor(Qt::black), 0);
            });
            // Ends the blocking openFileDialog() call, so it comes after the labels have been read
            // and the screen has been grabbed.
            chooser->reject();
        });
        const QString before = ServiceSlot<Settings>::make()->ipaSavingPath();
        m_window->openFileDialog();
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("not in Chinese: ") + wrong));
        // A rejected chooser must leave the saving folder as it was.
        QCOMPARE(ServiceSlot<Settings>::make()->ipaSavingPath(), before);
    }

    // The store page's menu: Qt's entries in Chinese, and only entries that do something here.
    void storePageMenu()
    {
        // The page shows on the download centre's tab.
        m_window->webWidget()->changeVisible(true);
        QWebEngineView *view = m_window->webWidget()->view();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QTRY_VERIFY(view->isVisible());
        // A point 20 from the left and 20 above the bottom of the page: in a view 500 high this is
        // (20,480), mapped to the screen because the click is given in screen coordinates.
        const QPoint at = view->mapToGlobal(QPoint(20, view->height() - 20));
        // Drawn on the screen before it is clicked.
        const QString drawn = Screenshots::poll(QStringLiteral("store_page"), QRect(), [&](const QImage &shot) {
            return Screenshots::pixelIsNot(shot, at, QColor(Qt::black), 0);
        });
        QVERIFY2(drawn.isEmpty(), qPrintable(drawn));
        QMenu *menu = nullptr;
        // A click can come before the page is ready to answer it, so it is tried up to five times
        // with a wait of 5 seconds each. The loop ends as soon as a popup menu is active.
        for (int attempt = 0; attempt < 5 && !menu; ++attempt) {
            // The click goes through the X server like that of a real mouse; button 3 is the right
            // one. execute() returns the exit code, or a negative number when the tool cannot be
            // started, so a missing xdotool fails here.
            QVERIFY(QProcess::execute(QStringLiteral("xdotool"),
                                      {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                       QStringLiteral("click"), QStringLiteral("3")})
                    == 0);
            (void)QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); },
                                  5000);
        }
        QVERIFY2(menu, "no menu opened on the page");
        // The menu object exists before its window is on screen, and a grab taken too early would
        // miss it.
        QTRY_VERIFY(menu->windowHandle() && menu->windowHandle()->isExposed());
        QStringList entries;
        QString wrong;
        QWebEnginePage *page = view->page();
        for (QAction *action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            entries << action->text();
            if (!hasChinese(action->text()))
                wrong += action->text() + QStringLiteral(" is not in Chinese; ");
            // The page hands out one action object for each web action, so comparing pointers
            // recognises these entries whatever their translated text is.
            for (const auto idle : {QWebEnginePage::ViewSource, QWebEnginePage::SavePage})
                if (action == page->action(idle))
                    wrong += action->text() + QStringLiteral(" does nothing here; ");
        }
        // A menu without visible entries would leave no complaint in the loop above, so it is
        // refused separately.
        QVERIFY(!entries.isEmpty());
        Screenshots::grab(QStringLiteral("store_page_menu"));
        // Menu and page are put away before the verdict, so a wrong entry does not leave them over
        // the window for the tests that follow.
        menu->close();
        m_window->webWidget()->changeVisible(false);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + entries.join(QLatin1Char('|'))));
    }

    // geometry() gives the area without the window frame in screen coordinates, so its centre can
    // be used directly as a pixel of the full shot.
    void mainWindow()
    {
        const QString wrong = Screenshots::poll(QStringLiteral("mainwindow"), QRect(), [this](const QImage &shot) {
            return Screenshots::pixelIsNot(shot, m_window->geometry().center(), QColor(Qt::black), 0);
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("the main window draws nothing: ") + wrong));
    }

    // One row for the box with a single button and one for the question with two, the two layouts
    // that boxProblems() tells apart.
    void messageBoxes_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("content");
        QTest::newRow("style0") << 0 << QStringLiteral("IPA文件已损坏！");
        QTest::newRow("style1") << 1 << QStringLiteral("发现新版本客户端，是否现在升级？");
    }
    void messageBoxes()
    {
        QFETCH(int, style);
        QFETCH(QString, content);
        QString wrong = QStringLiteral("no box was shown");
        // The callback writes to the locals of this function by reference. They are still alive
        // when it runs, because showMessageBox() below does not return until setResult() has been
        // called.
        whileBoxShows([&](MsgBox *box) {
            wrong = Screenshots::poll(QStringLiteral("messagebox_style%1").arg(style), QRect(),
                                      [&](const QImage &shot) { return boxProblems(shot, box, style); });
            // Comes after the last grab, since the answer ends the box.
            box->setResult(false);
        });
        m_window->showMessageBox(style == 0 ? QStringLiteral("安装") : QStringLiteral("升级"), content, style);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // Opens a second box from within the callback of the first. The inner showMessageBox() blocks
    // there until the inner box is answered; only then is the outer one answered and the outer
    // call returns. By that time both positions have been recorded.
    void nestedBoxIsOffset()
    {
        QPoint first, second;
        QString innerWrong = QStringLiteral("no inner box was shown");
        whileBoxShows([&](MsgBox *outer) {
            first = outer->pos();
            // Registered before the inner box opens, so its timer fires in that box's event loop,
            // when the newest box is the inner one and no longer the outer.
            whileBoxShows([&](MsgBox *inner) {
                second = inner->pos();
                innerWrong = Screenshots::poll(QStringLiteral("messagebox_nested"), QRect(),
                                               [&](const QImage &shot) { return boxProblems(shot, inner, 0); });
                inner->setResult(false);
            });
            m_window->showMessageBox(QStringLiteral("下载"), QStringLiteral("保存下载任务列表失败！"), 0);
            outer->setResult(false);
        });
        m_window->showMessageBox(QStringLiteral("卸载"), QStringLiteral("应用卸载失败！"), 1);
        // The inner box stands 5 right of and 5 below the outer one: an outer box at (100,100)
        // puts it at (105,105), so the outer one stays visible behind it.
        QCOMPARE(second - first, QPoint(5, 5));
        QVERIFY2(innerWrong.isEmpty(), qPrintable(innerWrong));
    }
};

QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
