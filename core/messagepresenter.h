#pragma once

#include "processwide.h"

#include <QString>

// Every subsystem reports problems and asks questions through one blocking message box.
// The main window installs itself as the presenter; tests install a recording one.
class MessagePresenter : public ProcessWide<MessagePresenter>
{
public:
    virtual ~MessagePresenter() = default;
    // style 0: one close button (result false); any other: OK (true) / Cancel (false).
    virtual bool showMessageBox(const QString &title, const QString &content, int style) = 0;
};

// Shows a box through the current presenter. Without one (before the main window exists or
// while it is being destroyed) the text goes to standard error and the answer is false.
// With QUILLON_TEST_MSGBOX=auto:0 or auto:1 (tests only) nothing is shown: the box is logged
// to the quillon.core category and answered with the given value.
bool showMessageBox(const QString &title, const QString &content, int style);
