/*
 * Turns a drop on the item into one signal carrying the dropped addresses, after accepting the
 * drag on its way in.
 */
#include "droparea.h"

#include <QMimeData>
#include <QQmlEngine>
#include <QUrl>

DropArea::DropArea(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag Qt Quick sends the item no drag events.
    setFlag(ItemAcceptsDrops, true);
    setAcceptedMouseButtons(Qt::LeftButton);
}

DropArea::~DropArea() = default;

void DropArea::registerType()
{
    // The static local registers the type once, however often this is called.
    static const int type = qmlRegisterType<DropArea>("CustomItem", 1, 0, "DropArea");
    Q_UNUSED(type);
}

void DropArea::dragEnterEvent(QDragEnterEvent *event)
{
    event->acceptProposedAction();
}

void DropArea::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void DropArea::dropEvent(QDropEvent *event)
{
    // Only the address list counts; other forms of the drag (text, images) give no address.
    QMimeData uriList;
    const QString format = QStringLiteral("text/uri-list");
    if (const QMimeData *data = event->mimeData())
        uriList.setData(format, data->data(format));
    QVariantList urls;
    for (const QUrl &url : uriList.urls())
        urls.append(url);
    event->acceptProposedAction();
    // Emitted even when the drag held no addresses, so receivers must expect an empty list.
    emit droped(urls);
}
