#pragma once

#include "qmlfakes.h"

#include <QObject>
#include <QPointF>
#include <QUrl>
#include <QVariant>

#include <memory>

class QQuickItem;
class QQuickView;

// Loads one document in a window of its own with the recording fakes as context properties,
// for documents that end themselves with Qt.quit(): the quit is logged as "Qt.quit()" after the
// calls that came before it, so a test can see that an answer reached the program first.
class DocumentHarness : public QObject
{
    Q_OBJECT
public:
    DocumentHarness();
    ~DocumentHarness() override;

    QmlFakes fakes;

    // Extra context properties (e.g. "titleStr"), to set before load().
    void setContextProperty(const QString &name, const QVariant &value);
    void setContextObject(const QString &name, QObject *object);

    // Loads and shows the document; false (with the errors printed) when it does not load.
    bool load(const QUrl &url);

    QQuickView *view() const { return m_view.get(); }
    QQuickItem *root() const;
    // The item with this objectName below the root, or null.
    QQuickItem *item(const QString &objectName) const;

    // Mouse input on an item, at a point in its own coordinates (its centre by default).
    void click(QQuickItem *item, QPointF at = QPointF(-1, -1));
    void press(QQuickItem *item, QPointF at = QPointF(-1, -1));
    void moveTo(QQuickItem *item, QPointF at);
    void release(QQuickItem *item, QPointF at = QPointF(-1, -1));
    void hover(QQuickItem *item, QPointF at = QPointF(-1, -1));

    int quitCount() const { return m_quits; }

private:
    QPoint scenePoint(QQuickItem *item, QPointF at) const;

    std::unique_ptr<QQuickView> m_view;
    int m_quits = 0;
};
