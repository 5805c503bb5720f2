#pragma once

#include "installsink.h"

// The install sink of the running program: the main window's install task and installer.
// Reaches the window through MainWindow::instance(), so nothing arrives once it is being
// destroyed.
class MainWindowInstallSink : public InstallSink
{
public:
    bool containsPath(const QString &path) const override;
    void addInstallTask(const QString &path) override;
    void showInstaller() override;
};
