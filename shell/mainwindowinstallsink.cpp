/*
 * Asks the install queue directly whether a path is listed, but forwards tasks and the installer
 * through the main window, dropping them when there is none.
 */
#include "mainwindowinstallsink.h"

#include "ipainstalllistmodel.h"
#include "mainwindow.h"

bool MainWindowInstallSink::containsPath(const QString &path) const
{
    return IPAInstallListModel::instance()->containsPath(path);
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
