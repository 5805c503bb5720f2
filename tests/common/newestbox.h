#pragma once

#include "msgbox.h"

#include <QList>
#include <QObject>

// The newest message box of `window` that is still on screen, or nullptr. For tests that link
// the shell library.
inline MsgBox *newestBox(QObject *window)
{
    const QList<MsgBox *> boxes = window->findChildren<MsgBox *>();
    for (auto it = boxes.crbegin(); it != boxes.crend(); ++it) {
        if ((*it)->isVisible())
            return *it;
    }
    return nullptr;
}
