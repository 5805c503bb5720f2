#include "mainwindowinstallsink.h"

#include "mainwindow.h"

bool MainWindowInstallSink::containsPath(const QString &) const
{
    // Nothing to compare with until the install list exists.
    return false;
}

void MainWindowInstallSink::addInstallTask(const QString &path)
{
    if (MainWindow *window = MainWindow::instance())
        window->AddInstallTask(path);
}

void MainWindowInstallSink::showInstaller()
{
    if (MainWindow *window = MainWindow::instance())
        window->showInstaller();
}
