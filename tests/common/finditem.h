#pragma once

#include <QList>
#include <QQuickItem>
#include <QString>

// The item named `name` under `from` (itself included), searched among the visual children,
// where list delegates and repeated items live; nullptr when there is none.
inline QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (!from)
        return nullptr;
    if (from->objectName() == name)
        return from;
    const QList<QQuickItem *> children = from->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}
