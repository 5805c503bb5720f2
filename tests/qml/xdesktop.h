#pragma once

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

// A desktop on the test's X server (xvfb-run): a real window manager (jwm) whose panel holds a
// task list and a freedesktop system tray, and the X clients that click and read windows as a
// user and the desktop do (xdotool, xprop, xwininfo). Every query asks the X server afresh.
class XDesktop
{
public:
    ~XDesktop() { stop(); }

    // The tools the desktop needs; empty when all are there, else what is missing.
    static QString missingTools()
    {
        QString missing;
        for (const char *tool : {"jwm", "xdotool", "xprop", "xwininfo"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                missing += QString::fromLatin1(tool) + QLatin1Char(' ');
        }
        return missing;
    }

    // Starts the window manager, with a tray in its panel when `tray` is set.
    bool start(bool tray)
    {
        stop();
        m_tray = tray;
        if (!m_dir.isValid())
            return false;
        const QString config = m_dir.filePath(QStringLiteral("jwmrc"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("<?xml version=\"1.0\"?>\n<JWM>\n"
                   "  <Tray x=\"0\" y=\"-1\" height=\"32\" autohide=\"off\">\n"
                   "    <TaskList maxwidth=\"200\"/>\n");
        if (tray)
            file.write("    <Dock/>\n");
        file.write("  </Tray>\n"
                   "  <Desktops width=\"1\" height=\"1\"/>\n"
                   "  <FocusModel>click</FocusModel>\n"
                   "</JWM>\n");
        file.close();
        m_wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_wm.start(QStringLiteral("jwm"), {QStringLiteral("-f"), config});
        if (!m_wm.waitForStarted(10000))
            return false;
        // Up once it names itself on the root window.
        return QTest::qWaitFor([] { return !rootProperty("_NET_SUPPORTING_WM_CHECK").isEmpty(); }, 20000);
    }

    bool running() const { return m_wm.state() != QProcess::NotRunning; }
    bool hasTray() const { return running() && m_tray; }

    void stop()
    {
        if (m_wm.state() == QProcess::NotRunning)
            return;
        m_wm.terminate();
        if (!m_wm.waitForFinished(10000))
            m_wm.kill();
        m_wm.waitForFinished(5000);
    }

    // Runs an X client; true when it succeeded. Its standard output goes to *out.
    static bool exec(const QString &program, const QStringList &arguments, QString *out = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        const bool ok =
            process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (out)
            *out = ok ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
        return ok;
    }

    // An X client's standard output, "" when it failed.
    static QString run(const QString &program, const QStringList &arguments)
    {
        QString out;
        exec(program, arguments, &out);
        return out;
    }

    static QString hex(WId window) { return QStringLiteral("0x%1").arg(window, 0, 16); }

    // One property of a window as xprop prints it (without the name), "" when unset.
    static QString property(WId window, const char *name)
    {
        const QString out = run(QStringLiteral("xprop"), {QStringLiteral("-id"), hex(window), QLatin1String(name)});
        const qsizetype at = out.indexOf(QLatin1Char('='));
        const qsizetype colon = out.indexOf(QLatin1Char(':'));
        if (out.contains(QLatin1String("not found")) || (at < 0 && colon < 0))
            return QString();
        // "NAME(TYPE) = value" or "NAME(TYPE): value" (window lists and WM_STATE).
        const qsizetype cut = at < 0 ? colon : (colon < 0 ? at : qMin(at, colon));
        return out.mid(cut + 1).trimmed();
    }

    static QString rootProperty(const char *name)
    {
        const QString out = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QLatin1String(name)});
        return out.contains(QLatin1String("not found")) ? QString() : out.trimmed();
    }

    // "Normal", "Iconic" or "" (withdrawn: no WM_STATE), as the window manager set it.
    static QString wmState(WId window)
    {
        const QString state = property(window, "WM_STATE");
        if (state.contains(QLatin1String("Iconic")))
            return QStringLiteral("Iconic");
        if (state.contains(QLatin1String("Normal")))
            return QStringLiteral("Normal");
        return QString();
    }

    // True when the window is on the screen: mapped, viewable, in the normal state and not
    // marked hidden.
    static bool onScreen(WId window)
    {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hex(window)});
        return info.contains(QLatin1String("Map State: IsViewable")) && wmState(window) == QLatin1String("Normal")
            && !property(window, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_HIDDEN"));
    }

    // Neither on the screen nor minimised in the task list: withdrawn.
    static bool withdrawn(WId window)
    {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hex(window)});
        return info.contains(QLatin1String("Map State: IsUnMapped")) && wmState(window).isEmpty();
    }

    static WId activeWindow()
    {
        const QString out = rootProperty("_NET_ACTIVE_WINDOW");
        const qsizetype at = out.lastIndexOf(QLatin1Char('#'));
        return at < 0 ? 0 : out.mid(at + 1).trimmed().toULongLong(nullptr, 16);
    }

    // A user's clicks at a screen point: `count` clicks of `button` (1 left, 3 right) in a row.
    static bool click(QPoint at, int button = 1, int count = 1)
    {
        return exec(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                     QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                     QStringLiteral("--delay"), QStringLiteral("80"), QString::number(button)});
    }

    // What a task list does on a click: asks the window manager to bring the window back.
    static bool activate(WId window)
    {
        return exec(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), hex(window)});
    }

private:
    QTemporaryDir m_dir;
    QProcess m_wm;
    bool m_tray = false;
};
