#pragma once

#include <QString>

// Where a second start's packages go: the install list and the batch installer window.
class InstallSink
{
public:
    virtual ~InstallSink() = default;
    // True when the package is already in the install list.
    virtual bool containsPath(const QString &path) const = 0;
    // Tests the package once more and adds it to the install list (or says why not).
    virtual void addInstallTask(const QString &path) = 0;
    // Opens the batch installer over the main window, or activates it when it is open.
    virtual void showInstaller() = 0;
};
