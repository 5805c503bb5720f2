/*
 * Shows a QML document in a real view and drives it with synthesized mouse events. The fakes enter
 * the root context on construction, a test may then add or replace context properties, and load()
 * creates the scene from them. After that, items are found by object name and the input methods
 * turn item coordinates into window coordinates.
 */
#include "documentharness.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

DocumentHarness::DocumentHarness()
    : m_view(std::make_unique<QQuickView>())
{
    fakes.install(m_view->rootContext());
    connect(m_view->engine(), &QQmlEngine::quit, this, [this] {
        ++m_quits;
        fakes.log.record(QStringLiteral("Qt.quit"));
    });
}

// Defined here because the unique_ptr needs the complete QQuickView type, which the header only
// forward declares. The view is destroyed before the fakes its document is bound to, since members
// go in reverse order of declaration.
DocumentHarness::~DocumentHarness() = default;

void DocumentHarness::setContextProperty(const QString &name, const QVariant &value)
{
    m_view->rootContext()->setContextProperty(name, value);
}

void DocumentHarness::setContextObject(const QString &name, QObject *object)
{
    m_view->rootContext()->setContextProperty(name, object);
}

bool DocumentHarness::load(const QUrl &url)
{
    m_view->setSource(url);
    if (m_view->status() != QQuickView::Ready) {
        for (const QQmlError &error : m_view->errors())
            qWarning("%s", qPrintable(error.toString()));
        return false;
    }
    m_view->show();
    // Mouse events need a window that is on screen, so a window that is not exposed in time also
    // counts as a failed load.
    return QTest::qWaitForWindowExposed(m_view.get());
}

QQuickItem *DocumentHarness::root() const
{
    return m_view->rootObject();
}

QQuickItem *DocumentHarness::item(const QString &objectName) const
{
    if (!root())
        return nullptr;
    if (root()->objectName() == objectName)
        return root();
    return root()->findChild<QQuickItem *>(objectName);
}

QPoint DocumentHarness::scenePoint(QQuickItem *item, QPointF at) const
{
    // Either coordinate below zero selects the centre: the default (-1,-1) on a 100 by 40 item
    // becomes (50,20). A point left of or above the item therefore cannot be addressed.
    if (at.x() < 0 || at.y() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    return item->mapToScene(at).toPoint();
}

void DocumentHarness::click(QQuickItem *item, QPointF at)
{
    const QPoint p = scenePoint(item, at);
    // The pointer moves there first, so hover handling sees it arrive before the button goes down.
    QTest::mouseMove(m_view.get(), p);
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, p);
}

void DocumentHarness::press(QQuickItem *item, QPointF at)
{
    const QPoint p = scenePoint(item, at);
    QTest::mouseMove(m_view.get(), p);
    QTest::mousePress(m_view.get(), Qt::LeftButton, {}, p);
}

void DocumentHarness::moveTo(QQuickItem *item, QPointF at)
{
    QTest::mouseMove(m_view.get(), scenePoint(item, at));
}

void DocumentHarness::release(QQuickItem *item, QPointF at)
{
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, scenePoint(item, at));
}

void DocumentHarness::hover(QQuickItem *item, QPointF at)
{
    QTest::mouseMove(m_view.get(), scenePoint(item, at));
}
