#pragma once

#include <QApplication>
#include <QPointer>
#include <QStringList>

#include <functional>

class InstallSink;
class SingleInstanceGuard;

// The application object: one running instance per user. A second start hands its packages
// to the running instance through sendMessage and ends; the running instance receives them
// in handleMessageReceived.
class VSingleApplication : public QApplication
{
    Q_OBJECT
public:
    VSingleApplication(int &argc, char **argv);
    ~VSingleApplication() override;

    // True when another instance of this program is running; otherwise this one becomes the
    // running instance and starts receiving messages.
    bool isRunning();
    // Sends a message to the running instance; false when it was not acknowledged within
    // timeout milliseconds.
    bool sendMessage(const QString &message, int timeout = 5000);
    // How long a second start waits for the running instance to take its message: 5000 ms, or
    // QUILLON_TEST_HANDOVER_TIMEOUT_MS (tests of a running instance that never answers).
    static int handOverTimeout();
    // The whole of a second start: hands this start's packages to the running instance and
    // returns the process's exit code, 0 when they were taken, 1 (with a line on standard
    // error) when the running instance did not acknowledge them within handOverTimeout().
    int handOverToRunningInstance();

    void setActivationWindow(QWidget *window, bool activateOnMessage = true);
    QWidget *activationWindow() const;

    // Where received packages go; without a sink they are dropped with a log line.
    void setInstallSink(InstallSink *sink);

    SingleInstanceGuard *guard() const { return m_guard; }

    // The second start's message for its arguments (without the program itself): each
    // argument ending in ".ipa" (any case) as an absolute path followed by ";". A path that
    // contains ";" cannot be carried and is left out. Empty when no argument names a package.
    static QString messageFromArguments(const QStringList &arguments);
    // The package paths of a message, in order; parts that are empty, not absolute
    // or not ending in ".ipa" are dropped.
    static QStringList pathsFromMessage(const QString &message);

public slots:
    // Restores the activation window from the minimised state, raises and activates it. A
    // hidden window stays hidden.
    void activateWindow();

signals:
    void messageReceived(const QString &message);

private slots:
    void handleMessageReceived(const QString &msg);

private:
    SingleInstanceGuard *m_guard = nullptr;
    QPointer<QWidget> m_activationWindow;
    InstallSink *m_sink = nullptr;
    bool m_quitting = false;
};
