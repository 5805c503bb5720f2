#include "wiredeviceprocess.h"

#include "testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcessEnvironment>

#include <sys/prctl.h>

#include <atomic>
#include <csignal>

namespace {

// Hang guards: making a device's keys, or a stock client's whole run, on a loaded machine.
constexpr int kStartGuardMs = 120000;
constexpr int kCommandGuardMs = 60000;
constexpr int kRunGuardMs = 180000;

} // namespace

WireDeviceProcess::WireDeviceProcess()
{
    m_process.setProgram(TestEnv::buildDir() + QStringLiteral("/tools/wiredevice/quillon-wiredevice"));
}

WireDeviceProcess::~WireDeviceProcess()
{
    if (running()) {
        m_process.terminate();
        if (!m_process.waitForFinished(kCommandGuardMs))
            m_process.kill();
        m_process.waitForFinished(kCommandGuardMs);
    }
}

bool WireDeviceProcess::start(const QString &scenario)
{
    // A socket of its own for each device of the test.
    static std::atomic<int> started{0};
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    const QString socket =
        QDir(runtime.isEmpty() ? QDir::tempPath() : runtime).filePath(QStringLiteral("wire-usbmuxd-%1").arg(++started));
    QStringList arguments{QStringLiteral("--socket"), socket};
    if (!scenario.isEmpty())
        arguments << QStringLiteral("--scenario") << scenario;
    m_process.setArguments(arguments);
    // A test that dies (a crash, the suite's time-out) takes its device with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    if (!m_process.waitForStarted(kStartGuardMs))
        return false;
    const QString first = readLine();
    if (first != QStringLiteral("UNIX:") + socket)
        return false;
    m_address = first;
    return true;
}

QString WireDeviceProcess::readLine()
{
    QDeadlineTimer guard(kStartGuardMs);
    for (;;) {
        const int end = m_pending.indexOf('\n');
        if (end >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            return line;
        }
        if (!running() && m_process.bytesAvailable() == 0)
            return QString();
        if (guard.hasExpired())
            return QString();
        m_process.waitForReadyRead(100);
        m_pending += m_process.readAllStandardOutput();
    }
}

bool WireDeviceProcess::command(const QString &line, QString *answer)
{
    if (!running())
        return false;
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(kCommandGuardMs);
    const QString reply = readLine();
    if (answer)
        *answer = reply;
    return reply.startsWith(QStringLiteral("ok ") + line);
}

bool WireDeviceProcess::stop()
{
    if (!running())
        return false;
    m_process.terminate();
    if (!m_process.waitForFinished(kCommandGuardMs))
        return false;
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QByteArray WireDeviceProcess::errorOutput()
{
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}

WireDeviceProcess::Run WireDeviceProcess::run(const QString &program, const QStringList &arguments) const
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"), m_address);
    client.setProcessEnvironment(environment);
    client.start(program, arguments);
    Run result;
    if (!client.waitForStarted(kRunGuardMs))
        return result;
    client.closeWriteChannel();
    if (!client.waitForFinished(kRunGuardMs)) {
        client.kill();
        client.waitForFinished(kCommandGuardMs);
    } else {
        result.finished = client.exitStatus() == QProcess::NormalExit;
        result.exitCode = client.exitCode();
    }
    result.out = client.readAllStandardOutput();
    result.err = client.readAllStandardError();
    return result;
}
