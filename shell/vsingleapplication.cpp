/*
 * Lets a second start of the program hand its package paths to the instance already running. The
 * second process joins the paths from its arguments into one message and sends it through the
 * guard. In the running process the guard's signal is passed on as messageReceived, and the
 * handler splits the message, drops what is unusable or already listed and gives the rest to the
 * install sink. An empty message only brings the window forward. Window and sink must have been
 * set for either to have an effect.
 */
#include "vsingleapplication.h"

#include "installintake.h"
#include "installsink.h"
#include "messagepresenter.h"
#include "packagenames.h"
#include "shelllogging.h"
#include "singleinstanceguard.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <cstdio>

namespace {
const QString kSeparator = QStringLiteral(";");
constexpr int kHandOverTimeoutMs = 5000;
}

VSingleApplication::VSingleApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_guard(new SingleInstanceGuard(applicationFilePath(), this))
{
    // Passed on as this class's own signal, so that setActivationWindow() can attach to it
    // separately from the handler.
    connect(m_guard, &SingleInstanceGuard::messageReceived, this, &VSingleApplication::messageReceived);
    connect(this, &VSingleApplication::messageReceived, this, &VSingleApplication::handleMessageReceived);
    // From here on new starts become the running instance; a message that still arrives
    // would reach windows that are being destroyed.
    connect(this, &QCoreApplication::aboutToQuit, this, [this] {
        // Set before the guard closes, so handleMessageReceived() ignores a message that is still
        // delivered during or after the close.
        m_quitting = true;
        m_guard->close();
    });
}

// The guard is also a child of this object, but children are deleted only in the QObject base,
// after QApplication has been torn down. Deleting it here takes it off the child list, so it is
// not deleted twice.
VSingleApplication::~VSingleApplication()
{
    // The socket and its notifiers go while the event dispatcher still exists.
    delete m_guard;
}

bool VSingleApplication::isRunning()
{
    return m_guard->isRunning();
}

bool VSingleApplication::sendMessage(const QString &message, int timeout)
{
    return m_guard->sendMessage(message, timeout);
}

int VSingleApplication::handOverTimeout()
{
    bool ok = false;
    const int overridden = qEnvironmentVariableIntValue("QUILLON_TEST_HANDOVER_TIMEOUT_MS", &ok);
    // Zero, a negative number or text that is not a number keeps the default of 5000 ms.
    return ok && overridden > 0 ? overridden : kHandOverTimeoutMs;
}

// The first argument, the program itself, is left out. Without any package among the others the
// message is empty, which makes the running instance show its window. The result is 0 when the
// message was taken and 1 when it was not.
int VSingleApplication::handOverToRunningInstance()
{
    const int timeout = handOverTimeout();
    if (sendMessage(messageFromArguments(arguments().mid(1)), timeout))
        return 0;
    std::fprintf(stderr, "quillon: the running instance did not take the message within %d ms\n", timeout);
    return 1;
}

void VSingleApplication::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    m_activationWindow = window;
    // The unique connection keeps repeated calls from activating the window several times for one
    // message.
    if (activateOnMessage)
        connect(this, &VSingleApplication::messageReceived, this, &VSingleApplication::activateWindow,
                Qt::UniqueConnection);
    else
        disconnect(this, &VSingleApplication::messageReceived, this, &VSingleApplication::activateWindow);
}

QWidget *VSingleApplication::activationWindow() const
{
    return m_activationWindow;
}

// The sink is not deleted here. While none is set, packages from a second start are dropped with a
// warning.
void VSingleApplication::setInstallSink(InstallSink *sink)
{
    m_sink = sink;
}

void VSingleApplication::activateWindow()
{
    if (!m_activationWindow)
        return;
    // Clears only the minimized bit, so a maximized window comes back maximized.
    m_activationWindow->setWindowState(m_activationWindow->windowState() & ~Qt::WindowMinimized);
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
}

QString VSingleApplication::messageFromArguments(const QStringList &arguments)
{
    QString message;
    for (const QString &argument : arguments) {
        if (!PackageNames::isPackageName(argument))
            continue;
        // Made absolute here: the running instance has a working folder of its own.
        const QString path = QFileInfo(argument).absoluteFilePath();
        // The message format cannot carry the separator inside a path: such a path would
        // arrive as two, one of them possibly an unrelated file.
        if (path.contains(kSeparator)) {
            std::fprintf(stderr, "quillon: a package path containing \";\" cannot be handed over, left out: %s\n",
                         path.toLocal8Bit().constData());
            continue;
        }
        // The separator follows the last path too: names a and b given in /tmp become
        // "/tmp/a;/tmp/b;". The receiver skips the empty part this leaves at the end.
        message += path + kSeparator;
    }
    return message;
}

QStringList VSingleApplication::pathsFromMessage(const QString &message)
{
    QStringList paths;
    const QStringList parts = message.split(kSeparator, Qt::SkipEmptyParts);
    for (const QString &path : parts) {
        // Checked again on arrival, since the text comes from another process. A relative path
        // would be resolved against this process's folder and could name a different file.
        if (QDir::isAbsolutePath(path) && PackageNames::isPackageName(path))
            paths.append(path);
        else
            qCWarning(lcShell) << "second start's message: not a package path, dropped:" << path;
    }
    return paths;
}

void VSingleApplication::handleMessageReceived(const QString &msg)
{
    if (m_quitting)
        return;
    if (msg.isEmpty()) {
        activateWindow();
        return;
    }

    const QStringList named = PackageNames::namedOnce(pathsFromMessage(msg));
    // Counted before the filters, for the log line below: three names of which two are filtered
    // out give "3 candidate(s), 1 added".
    const qsizetype candidateCount = named.size();
    QStringList candidates = InstallIntake::packagesOnly(
        named, {QStringLiteral("安装"), QString(), QStringLiteral("下列IPA安装包已损坏:\n%1")});

    // The sink is looked at after each box: the boxes run the event loop.
    if (!m_sink) {
        qCWarning(lcShell) << "no install list: second start's packages dropped:" << candidates;
        return;
    }
    QString listed;
    for (auto it = candidates.begin(); it != candidates.end();) {
        if (!m_sink->containsPath(*it)) {
            ++it;
            continue;
        }
        listed += *it + QLatin1Char('\n');
        // erase() returns the entry after the removed one, so the iterator is advanced only when
        // an entry is kept.
        it = candidates.erase(it);
    }
    if (!listed.isEmpty())
        showMessageBox(QStringLiteral("安装"),
                       QStringLiteral("下列IPA安装包在安装列表中已存在,将移除重复文件:\n") + listed, 0);

    qCDebug(lcShell).nospace() << "message received: " << candidateCount << " candidate(s), " << candidates.size()
                               << " added";
    if (candidates.isEmpty() || !m_sink)
        return;
    for (const QString &path : std::as_const(candidates))
        m_sink->addInstallTask(path);
    // Shown once, after all tasks are in; when every package was already listed, the return above
    // leaves the installer as it is.
    m_sink->showInstaller();
}
