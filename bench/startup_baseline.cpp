// The yardstick for the program's start and quit: a minimal QQuickWidget program that loads one
// QML file and reports its first expose the way the program does (quillon.startup category,
// milliseconds since the process's static initialisation). SIGTERM hides the window and ends
// the event loop, as a well-behaved native program does.
//   bench_startup_baseline FILE.qml         a QML file of its own
//   bench_startup_baseline --main-document  the program's main document over the stand-in
//                                           context objects of the UI tests
#include "startuptrace.h"
#ifdef QUILLON_BASELINE_MAIN_DOCUMENT
#include "qmlfakes.h"
#include <QQmlContext>
#endif

#include <QApplication>
#include <QEvent>
#include <QQuickWidget>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <csignal>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void writeSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

class ExposeWatcher : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QWindow *>(watched);
        if (event->type() == QEvent::Expose && window && window->isExposed()) {
            window->removeEventFilter(this);
            StartupTrace::mark("first expose");
            bool ok = false;
            const int quitAfter = qEnvironmentVariableIntValue("QUILLON_QUIT_AFTER_EXPOSE_MS", &ok);
            if (ok)
                QTimer::singleShot(quitAfter, qApp, &QCoreApplication::quit);
        }
        return false;
    }
};
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    ExposeWatcher watcher;
    QQuickWidget view;
    view.setResizeMode(QQuickWidget::SizeRootObjectToView);
    view.resize(960, 600);
#ifdef QUILLON_BASELINE_MAIN_DOCUMENT
    QmlFakes fakes;
    if (qstrcmp(argv[1], "--main-document") == 0) {
        fakes.install(view.rootContext());
        view.setSource(QUrl(QStringLiteral("qrc:/qml/Quillon_Desk/main.qml")));
    } else
#endif
        view.setSource(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    if (::pipe(g_signalPipe) != 0)
        return 3;
    QSocketNotifier termination(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, &view, [&view] {
        StartupTrace::mark("quit asked");
        view.hide();
        StartupTrace::mark("windows hidden");
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    view.winId();
    view.windowHandle()->installEventFilter(&watcher);
    view.show();
    return app.exec();
}
