#pragma once

#include <QString>

// A state file the program cannot read whole (cut short, not its XML, unreadable) is kept
// aside under a new name beside it, so that nothing in it is lost and the next write does
// not replace it, and the user is told once.

// The number of kept-aside copies of one state file that stay; older ones are deleted.
constexpr int kKeptAsideCopies = 3;

// Renames the file to "<name>.damaged-<yyyyMMdd-HHmmss>" ("-2", "-3", ... appended while that
// name is taken; nothing is ever replaced), then deletes the oldest copies of that file beyond
// kKeptAsideCopies. Returns the new path, empty when it could not be renamed.
QString keepAside(const QString &path);

// What the user is told of a copy keepAside made (an empty path: none could be made).
QString keptAsideText(const QString &aside);

// Shows a message box once the event loop runs, so that a problem found while the program
// starts is told with the window on screen. Texts given under one title in the same turn of
// the event loop share one box.
void tellLater(const QString &title, const QString &text);

// The result of a write of a state file the program keeps as it runs. A failed write (the
// old file stays as it was) is told once, with `text`, until a write of that file succeeds.
void tellWriteResult(const QString &path, bool written, const QString &title, const QString &text);
