#pragma once

#include <QQuickItem>
#include <QVariantList>

// A QML item (module CustomItem 1.0) that takes files dropped on it and hands over their
// addresses, one QUrl each, in the order of the drop.
class DropArea : public QQuickItem
{
    Q_OBJECT
public:
    explicit DropArea(QQuickItem *parent = nullptr);
    ~DropArea() override;

    // Registers the type with the QML engine ("CustomItem" 1.0 "DropArea").
    static void registerType();

signals:
    void droped(QVariantList urls);

protected:
    // Qt Quick ignores a drag by default, and then no drop ever arrives.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};
