#include "mainwindow.h"
#include "mainwindowinstallsink.h"
#include "trayiconresource.h"
#include "unixsignalnotifier.h"
#include "vsingleapplication.h"

#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// The windows are placed and dragged by absolute positions, which only X11 (XWayland under
// a Wayland session) allows. Returns whether the choice was made here.
bool preferX11()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}
}

int main(int argc, char **argv)
{
    // A phone unplugged while a library writes to it must fail that write, not end the program;
    // set before any thread exists, so every thread has it. Programs started from here get the
    // default back from QProcess.
    std::signal(SIGPIPE, SIG_IGN);
    registerTrayIconResource();
    if (::geteuid() == 0)
        std::fputs("quillon: warning: running as root; files in the user's folders will belong to root\n", stderr);

    const bool choseX11 = preferX11();
    VSingleApplication app(argc, argv);
    // Programs started from here (browser, updater) choose their own platform.
    if (choseX11)
        qunsetenv("QT_QPA_PLATFORM");

    if (app.isRunning())
        return app.handOverToRunningInstance();

    // Created before the window so that a signal during start-up is not lost: it waits in
    // the pipe until the event loop runs.
    UnixSignalNotifier termination;
    MainWindowInstallSink installSink;
    app.setInstallSink(&installSink);

    MainWindow window;
    QObject::connect(&termination, &UnixSignalNotifier::signalReceived, &window, &MainWindow::quitApp);
    window.setWindowTitle(QStringLiteral("Tessaly"));
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    app.setQuitOnLastWindowClosed(false);
    app.setActivationWindow(&window, false);
    window.show();
    // Inside the event loop, so that a quit asked for while it waits is not lost.
    const QStringList arguments = app.arguments();
    QTimer::singleShot(0, &window, [&window, arguments] { window.handleCommandLine(arguments); });
    window.exitProcess(app.exec());
}
