#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The device on the wire (build/tools/wiredevice/quillon-wiredevice) as a process of the test:
// it listens on a socket of its own in the test's runtime folder, takes control commands on its standard
// input, and is stopped with SIGTERM. The time-outs are hang guards, not speed checks.
class WireDeviceProcess
{
public:
    struct Run
    {
        bool finished = false; // ended by itself (not killed by the hang guard, no crash)
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    WireDeviceProcess();
    ~WireDeviceProcess();
    WireDeviceProcess(const WireDeviceProcess &) = delete;
    WireDeviceProcess &operator=(const WireDeviceProcess &) = delete;

    // Starts with a scenario (a file, or JSON text; empty: the device's default); true once it
    // prints the address it serves.
    bool start(const QString &scenario = QString());
    // "UNIX:<path>", for USBMUXD_SOCKET_ADDRESS.
    QString address() const { return m_address; }
    bool running() const { return m_process.state() == QProcess::Running; }
    // A control command (see tools/wiredevice/main.cpp); true when the device answered "ok".
    // The answer's line is put in `answer`.
    bool command(const QString &line, QString *answer = nullptr);
    // SIGTERM; true when the device then ended by itself with status 0.
    bool stop();
    QByteArray errorOutput();

    // Runs a program (a stock client, the probe) against this device.
    Run run(const QString &program, const QStringList &arguments) const;

private:
    QString readLine();

    QProcess m_process;
    QString m_address;
    QByteArray m_pending;
    QByteArray m_stderr;
};
