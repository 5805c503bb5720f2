// What a person sees: the real main window and its message boxes on an X screen (run under
// xvfb-run), grabbed from the screen into <build>/screenshots/ and checked at a few pixels.

#include "localstoreserver.h"
#include "mainwindow.h"
#include "msgbox.h"
#include "newestbox.h"
#include "qmlwarnings.h"
#include "screenshots.h"
#include "storecatalog.h"
#include "webwidget.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QtTest>

#include <functional>

namespace {
// A screen pixel at a point of an item of the box's document.
QColor pixelAt(const QImage &shot, MsgBox *box, const char *objectName, QPointF at = QPointF(-1, -1))
{
    auto *item = box->view()->rootObject()->findChild<QQuickItem *>(QLatin1String(objectName));
    if (!item)
        return {};
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    const QPoint global = box->view()->mapToGlobal(item->mapToScene(at).toPoint());
    return shot.pixelColor(global);
}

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
    const QColor cancelFace = pixelAt(shot, box, "cancelButton", QPointF(3, 15));
    const QColor okFace = pixelAt(shot, box, "okButton", QPointF(3, 15));
    if (style == 0) {
        if (!isOrange(cancelFace))
            wrong += QStringLiteral("cancel face %1, not orange; ").arg(cancelFace.name());
    } else {
        if (!(qAbs(cancelFace.red() - cancelFace.blue()) < 8 && cancelFace.red() > 190 && cancelFace.red() < 250))
            wrong += QStringLiteral("cancel face %1, not grey; ").arg(cancelFace.name());
        if (!isOrange(okFace))
            wrong += QStringLiteral("ok face %1, not orange; ").arg(okFace.name());
    }
    // The darkest pixel of the title.
    auto *title = box->view()->rootObject()->findChild<QQuickItem *>(QStringLiteral("titleText"));
    const QPoint corner = box->view()->mapToGlobal(title->mapToScene(QPointF(0, 0)).toPoint());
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

    void whileBoxShows(std::function<void(MsgBox *)> look)
    {
        // Whatever happens, the box is answered, so the wait always ends.
        QTimer::singleShot(0, m_window, [this, look] {
            MsgBox *box = newestBox(m_window);
            (void)QTest::qWaitFor(
                [&] {
                    box = newestBox(m_window);
                    return box && box->windowHandle() && box->windowHandle()->isExposed();
                },
                5000);
            if (box)
                look(box);
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run under xvfb-run with the xcb platform");
        // The local store stands in for the store's servers, so the browser shows its pages.
        new StoreCatalog(&m_store);
        QVERIFY(m_store.listen());
        qputenv("TESSALY_STORE_URL", m_store.baseUrl().toString().toUtf8());
        qputenv("TESSALY_API_URL", m_store.baseUrl().toString().toUtf8());
        m_window = new MainWindow;
        m_window->move(40, 40);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QTRY_COMPARE_WITH_TIMEOUT(m_window->webWidget()->progress(), 100, 20000);
    }
    void cleanupTestCase() { delete m_window; }
    void init() { QmlWarnings::failOnQmlWarnings(); }

    void fontDrawsChinese()
    {
        QVERIFY2(QFontDatabase::writingSystems(m_window->fontFamily()).contains(QFontDatabase::SimplifiedChinese),
                 qPrintable(m_window->fontFamily()));
    }

    void mainWindow()
    {
        const QString wrong = Screenshots::poll(QStringLiteral("mainwindow"), QRect(), [this](const QImage &shot) {
            return Screenshots::pixelIsNot(shot, m_window->geometry().center(), QColor(Qt::black), 0);
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("the main window draws nothing: ") + wrong));
    }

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
        whileBoxShows([&](MsgBox *box) {
            wrong = Screenshots::poll(QStringLiteral("messagebox_style%1").arg(style), QRect(),
                                      [&](const QImage &shot) { return boxProblems(shot, box, style); });
            box->setResult(false);
        });
        m_window->showMessageBox(style == 0 ? QStringLiteral("安装") : QStringLiteral("升级"), content, style);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    void nestedBoxIsOffset()
    {
        QPoint first, second;
        QString innerWrong = QStringLiteral("no inner box was shown");
        whileBoxShows([&](MsgBox *outer) {
            first = outer->pos();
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
        QCOMPARE(second - first, QPoint(5, 5));
        QVERIFY2(innerWrong.isEmpty(), qPrintable(innerWrong));
    }
};

QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
