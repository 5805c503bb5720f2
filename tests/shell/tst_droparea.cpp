/*
 * Loads a small QML document into a QQuickWidget, sends it synthetic drag and mouse events, and
 * checks what the drop item reports to C++ and to QML. The document is written once to a temporary
 * directory, then loaded into a new view before every test row. Drops go through one helper that
 * plays the whole gesture, and the results are read from a signal spy and from properties the QML
 * handlers set on the root item.
 */
#include "droparea.h"

#include <QMimeData>
#include <QQmlContext>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// The drop area over a mouse area that records which buttons reach it.
const QByteArray kDocument = R"(import QtQuick
import CustomItem 1.0

Item {
    width: 200; height: 200
    property var dropped: []
    property int drops: 0
    property int pressedBelow: 0
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: (mouse) => parent.pressedBelow |= mouse.button
    }
    DropArea {
        objectName: "drop"
        anchors.fill: parent
        onDroped: (urls) => { parent.dropped = urls; parent.drops += 1 }
    }
}
)";
}

class TestDropArea : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QQuickWidget> m_view;

    // Valid only between init() and cleanup(), while a view exists. The lookup is by objectName,
    // so it gives null if the document's "drop" name changes.
    DropArea *item() const { return m_view->rootObject()->findChild<DropArea *>(QStringLiteral("drop")); }

    // enter, move and drop at the middle of the view; returns whether the drop was accepted.
    bool dragAndDrop(QMimeData *data)
    {
        const QPoint at(100, 100);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view.get(), &enter);
        QDragMoveEvent move(at + QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view.get(), &move);
        // sendEvent() delivers synchronously, so the answer is already in the event. A refused
        // move ends the gesture here with no drop sent.
        if (!move.isAccepted())
            return false;
        QDropEvent drop(QPointF(at + QPoint(5, 5)), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view.get(), &drop);
        return drop.isAccepted();
    }

private slots:
    void initTestCase()
    {
        // Must come before any view loads the document, whose CustomItem import needs the type
        // registered.
        DropArea::registerType();
        // The file is flushed and closed when this local goes out of scope, before the first
        // init() reads it.
        QFile file(m_dir.filePath(QStringLiteral("fixture.qml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kDocument);
    }

    void init()
    {
        m_view = std::make_unique<QQuickWidget>();
        m_view->setSource(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("fixture.qml"))));
        QVERIFY2(m_view->errors().isEmpty(), qPrintable(m_view->errors().value(0).toString()));
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        QVERIFY(item());
    }

    // A new view for each row also resets the QML counters, which is why a row can expect drops to
    // be exactly 1.
    void cleanup() { m_view.reset(); }

    void dropHandsOverUrls_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        // The names are out of alphabetical order, so sorting would show, and include a space and
        // non-ASCII characters to exercise URL encoding.
        QTest::newRow("three files in drop order")
            << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/b.ipa")),
                           QUrl::fromLocalFile(QStringLiteral("/tmp/a b.ipa")),
                           QUrl::fromLocalFile(QStringLiteral("/home/张三/c.ipa"))}
            << QString();
        QTest::newRow("text only") << QList<QUrl>{} << QStringLiteral("just some text");
        QTest::newRow("web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.com/x.ipa"))} << QString();
    }

    void dropHandsOverUrls()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QMimeData data;
        // With no URLs the mime data carries text alone; that drop must still be accepted and
        // signal once, with an empty list.
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!text.isEmpty())
            data.setText(text);
        QSignalSpy spy(item(), &DropArea::droped);

        QVERIFY(dragAndDrop(&data));

        QCOMPARE(spy.count(), 1);
        const QVariantList got = spy.at(0).at(0).toList();
        QCOMPARE(got.size(), urls.size());
        for (int i = 0; i < urls.size(); ++i) {
            // toUrl() would also convert a plain string, so the stored type is checked on its own.
            QCOMPARE(got.at(i).metaType(), QMetaType::fromType<QUrl>());
            QCOMPARE(got.at(i).toUrl(), urls.at(i));
        }
        // The QML side sees the same list.
        QObject *root = m_view->rootObject();
        QCOMPARE(root->property("drops").toInt(), 1);
        QCOMPARE(root->property("dropped").toList().size(), urls.size());
    }

    // Only the left button is the item's; a right press goes on to what lies below.
    void rightButtonPassesThrough()
    {
        QCOMPARE(item()->acceptedMouseButtons(), Qt::MouseButtons(Qt::LeftButton));
        QTest::mousePress(m_view.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
        QTest::mouseRelease(m_view.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
        // pressedBelow gathers button bits by OR, so the mask tests the right button's bit alone.
        QCOMPARE(m_view->rootObject()->property("pressedBelow").toInt() & int(Qt::RightButton), int(Qt::RightButton));
    }
};

QTEST_MAIN(TestDropArea)
#include "tst_droparea.moc"
