#pragma once

#include <QString>

// A state file the program cannot read whole (cut short, not its XML, unreadable) is kept
// aside under a new name beside it, so that nothing in it is lost and the next write does
// not replace it, and the user is told once.

// Renames the file to "<name>.damaged-<yyyyMMdd-HHmmss>" ("-2", "-3", ... appended while that
// name is taken; nothing is ever replaced). Returns the new path, empty when it could not be
// renamed.
QString keepAside(const QString &path);

// Shows a message box once the event loop runs, so that a problem found while the program
// starts is told with the window on screen. Texts given under one title in the same turn of
// the event loop share one box.
void tellLater(const QString &title, const QString &text);
