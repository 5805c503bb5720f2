#include "mainwindow.h"
#include "msgbox.h"
#include "newestbox.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {
void clickItem(MsgBox *box, const char *objectName)
{
    auto *item = box->view()->rootObject()->findChild<QQuickItem *>(QLatin1String(objectName));
    QVERIFY2(item, objectName);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(box->view(), Qt::LeftButton, {}, centre.toPoint());
}
}

class TestMessageBox : public QObject
{
    Q_OBJECT

private:
    MainWindow *m_window = nullptr;
    QTemporaryDir m_dir;

    // Answers the next box from inside its wait.
    void answerLater(std::function<void(MsgBox *)> answer)
    {
        QTimer::singleShot(20, m_window, [this, answer] {
            MsgBox *box = newestBox(m_window);
            QVERIFY(box);
            answer(box);
        });
    }

private slots:
    void initTestCase()
    {
        m_window = new MainWindow;
        m_window->move(100, 100);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }
    void cleanupTestCase() { delete m_window; }

    void endings_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("expected");
        for (int style : {0, 1, 7}) {
            const QByteArray s = QByteArray::number(style);
            if (style != 0)
                QTest::newRow(s + " ok") << style << "ok" << true;
            QTest::newRow(s + " cancel") << style << "cancel" << false;
            QTest::newRow(s + " title close") << style << "titleClose" << false;
            QTest::newRow(s + " esc") << style << "esc" << false;
            QTest::newRow(s + " close()") << style << "close" << false;
            QTest::newRow(s + " hide()") << style << "hide" << false;
        }
    }
    void endings()
    {
        QFETCH(int, style);
        QFETCH(QString, ending);
        QFETCH(bool, expected);
        QPointer<MsgBox> seen;
        answerLater([&](MsgBox *box) {
            seen = box;
            if (ending == QLatin1String("ok"))
                clickItem(box, "okButton");
            else if (ending == QLatin1String("cancel"))
                clickItem(box, "cancelButton");
            else if (ending == QLatin1String("titleClose"))
                clickItem(box, "closeButton");
            else if (ending == QLatin1String("esc"))
                QTest::keyClick(box, Qt::Key_Escape);
            else if (ending == QLatin1String("close"))
                box->close();
            else
                box->hide();
        });
        QCOMPARE(m_window->showMessageBox(QStringLiteral("标题"), QStringLiteral("内容"), style), expected);
        QTRY_VERIFY(seen.isNull());
        QCOMPARE(m_window->cascadeOffset(), QPoint(0, 0));
    }

    // A minimise by the window system (with the main window, or "show desktop") takes the box
    // off the screen a while; its wait goes on until it is answered. Twice.
    void minimisedBoxKeepsWaiting()
    {
        QPointer<MsgBox> seen;
        bool survived = false;
        answerLater([&](MsgBox *box) {
            seen = box;
            for (int round = 0; round < 2 && seen; ++round) {
                box->showMinimized();
                QTRY_VERIFY(!seen || seen->isMinimized());
                if (!seen)
                    return;
                box->showNormal();
                QTRY_VERIFY(!seen || !seen->isMinimized());
            }
            survived = seen && seen->isVisible();
            // Answered once the event loop has run again: a wait the minimise ended has
            // returned by then, without the answer.
            QTimer::singleShot(0, m_window, [box = seen] {
                if (box)
                    clickItem(box, "okButton");
            });
        });
        QVERIFY2(
            m_window->showMessageBox(QStringLiteral("升级"), QStringLiteral("发现新版本客户端，是否现在升级？"), 1),
            "the wait ended before the answer");
        QVERIFY(survived);
        QTRY_VERIFY(seen.isNull());
    }

    void placementAndCascade()
    {
        QVERIFY(m_dir.isValid());
        const QString fixture = m_dir.filePath(QStringLiteral("Fixed.qml"));
        QFile file(fixture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick\nRectangle { width: 589; height: 201\n"
                   "  function answer(v) { dialog.setResult(v); Qt.quit() } }\n");
        file.close();
        m_window->setMessageBoxSource(QUrl::fromLocalFile(fixture));
        m_window->move(100, 100);
        m_window->resize(960, 600);
        QTRY_COMPARE(m_window->pos(), QPoint(100, 100));

        // Eleven nested boxes step 0..50, the twelfth wraps to 0; each answers its parent's wait.
        QList<QPoint> positions;
        std::function<void()> openNested;
        int depth = 0;
        openNested = [&] {
            MsgBox *box = newestBox(m_window);
            QVERIFY(box);
            positions.append(box->pos());
            if (++depth < 12) {
                QTimer::singleShot(0, m_window, openNested);
                m_window->showMessageBox(QString(), QString(), 0);
            }
            box->setResult(false);
        };
        QTimer::singleShot(0, m_window, openNested);
        m_window->showMessageBox(QString(), QString(), 0);

        QCOMPARE(positions.size(), 12);
        for (int i = 0; i < 11; ++i)
            QCOMPARE(positions.at(i), QPoint(285 + 5 * i, 299 + 5 * i));
        QCOMPARE(positions.at(11), QPoint(285, 299));
        QCOMPARE(m_window->cascadeOffset(), QPoint(0, 0));

        // Sequential boxes are centred again.
        for (int i = 0; i < 2; ++i) {
            answerLater([&](MsgBox *box) {
                QCOMPARE(box->pos(), QPoint(285, 299));
                box->setResult(true);
            });
            QVERIFY(m_window->showMessageBox(QString(), QString(), 1));
        }
        m_window->setMessageBoxSource(QUrl(QStringLiteral("qrc:/qml/Quillon_Desk/MessageBox.qml")));
    }

    void longTextGrowsAndStaysCentred()
    {
        QSize shortSize, longSize;
        QPoint longPos;
        answerLater([&](MsgBox *box) {
            shortSize = box->size();
            box->setResult(false);
        });
        m_window->showMessageBox(QStringLiteral("t"), QStringLiteral("one line"), 0);
        answerLater([&](MsgBox *box) {
            longSize = box->size();
            longPos = box->pos();
            box->setResult(false);
        });
        m_window->showMessageBox(QStringLiteral("t"), QStringLiteral("很长的一行文字。").repeated(60), 0);
        QCOMPARE(longSize.width(), 589);
        QVERIFY(longSize.height() > shortSize.height());
        QCOMPARE(longPos.y(), m_window->y() + (m_window->height() - longSize.height()) / 2);
    }

    void contentIsPlainText()
    {
        QString shown;
        answerLater([&](MsgBox *box) {
            auto *root = box->view()->rootObject();
            for (QObject *child : root->findChildren<QObject *>()) {
                if (child->property("text").toString().contains(QLatin1String("<b>")))
                    shown = child->property("textFormat").toString();
            }
            box->setResult(false);
        });
        m_window->showMessageBox(QStringLiteral("t"), QStringLiteral("<b>x</b>.ipa"), 0);
        QCOMPARE(shown, QStringLiteral("PlainText"));
    }
};

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
