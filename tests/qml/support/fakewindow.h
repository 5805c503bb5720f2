/*
 * Logs the calls the views make on the main window and moves, resizes or opens nothing. Three
 * calls depend on state that a test prepares: showMessageBox() on the queued answers,
 * openFileDialog() on the chosen folder and isWindowMax() on the maximised flag. The test's own
 * set-up calls leave no log entry, so the log holds just what the views did.
 */
#pragma once

#include "calllog.h"

#include <QObject>
#include <QQueue>

// Stands in for the main window ("window"): records every call; answers message boxes from a
// queue (false when empty); the folder chooser picks chosenFolder into the settings object.
class FakeWindow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString fontFamily MEMBER m_fontFamily NOTIFY fontFamilyChanged)
    Q_PROPERTY(int width MEMBER m_width NOTIFY widthChanged)
    Q_PROPERTY(int height MEMBER m_height NOTIFY heightChanged)
    Q_PROPERTY(QString storeWebBase MEMBER m_storeWebBase CONSTANT)
    Q_PROPERTY(QString storeApiBase MEMBER m_storeApiBase CONSTANT)
public:
    // The settings object is taken as a plain QObject and reached by property name, so any object
    // with an ipaSavingPath property will do. Neither pointer is owned; QmlFakes declares the log
    // and the settings before the window, so both exist by then.
    FakeWindow(CallLog *log, QObject *settings, QObject *parent = nullptr)
        : QObject(parent)
        , m_log(log)
        , m_settings(settings)
    {
    }

    // Answers are used up in the order they were queued, one for each message box.
    Q_INVOKABLE void queueAnswer(bool answer) { m_answers.enqueue(answer); }
    void setChosenFolder(const QString &folder) { m_chosenFolder = folder; }
    // Changes the flag without a log entry, unlike maxWindow() and normalWindow().
    void setWindowMax(bool max) { m_max = max; }

public slots:
    void quitWindow() { m_log->record(QStringLiteral("quitWindow")); }
    void quitApp() { m_log->record(QStringLiteral("quitApp")); }
    void showMinimized() { m_log->record(QStringLiteral("showMinimized")); }

public:
    Q_INVOKABLE void moveWindow(int deltaX, int deltaY)
    {
        m_log->record(QStringLiteral("moveWindow"), {deltaX, deltaY});
    }
    Q_INVOKABLE void normalWindow()
    {
        m_max = false;
        m_log->record(QStringLiteral("normalWindow"));
    }
    Q_INVOKABLE void maxWindow()
    {
        m_max = true;
        m_log->record(QStringLiteral("maxWindow"));
    }
    Q_INVOKABLE void resizeWindow(int deltaX, int deltaY)
    {
        m_log->record(QStringLiteral("resizeWindow"), {deltaX, deltaY});
    }
    Q_INVOKABLE bool isWindowMax()
    {
        // Even this query is logged, so a test that compares the whole log has to expect an entry
        // for each time a view asks.
        m_log->record(QStringLiteral("isWindowMax"));
        return m_max;
    }
    Q_INVOKABLE void showTip(QString text) { m_log->record(QStringLiteral("showTip"), {text}); }
    Q_INVOKABLE void setCursorShape(int cursorID) { m_log->record(QStringLiteral("setCursorShape"), {cursorID}); }
    Q_INVOKABLE void showDialog(int x, int y, int dialogType)
    {
        m_log->record(QStringLiteral("showDialog"), {x, y, dialogType});
    }
    Q_INVOKABLE void moveDialog(int deltaX, int deltaY)
    {
        m_log->record(QStringLiteral("moveDialog"), {deltaX, deltaY});
    }
    Q_INVOKABLE void openFileDialog()
    {
        m_log->record(QStringLiteral("openFileDialog"));
        // An empty folder acts like a cancelled chooser: the call is logged and the settings stay
        // as they are. Otherwise the property write also emits the settings' change signal if the
        // path is a different one.
        if (!m_chosenFolder.isEmpty() && m_settings)
            m_settings->setProperty("ipaSavingPath", m_chosenFolder);
    }
    Q_INVOKABLE bool showMessageBox(const QString &title, const QString &content, int style)
    {
        m_log->record(QStringLiteral("showMessageBox"), {title, content, style});
        // With true and false queued, three boxes in a row return true, false and false.
        return m_answers.isEmpty() ? false : m_answers.dequeue();
    }
    Q_INVOKABLE void showInstaller(int x, int y, int installerType)
    {
        m_log->record(QStringLiteral("showInstaller"), {x, y, installerType});
    }
    // Shares its log name with the overload above; only the missing arguments tell the two apart
    // in the log.
    Q_INVOKABLE void showInstaller() { m_log->record(QStringLiteral("showInstaller")); }
    Q_INVOKABLE void moveInstaller(int deltaX, int deltaY)
    {
        m_log->record(QStringLiteral("moveInstaller"), {deltaX, deltaY});
    }
    Q_INVOKABLE void AddInstallTask(QString info) { m_log->record(QStringLiteral("AddInstallTask"), {info}); }
    // The prefix separates this entry from the "setResult" that FakeMsgBox writes.
    Q_INVOKABLE void setResult(bool result) { m_log->record(QStringLiteral("window.setResult"), {result}); }
    Q_INVOKABLE void refreshDevInfo() { m_log->record(QStringLiteral("refreshDevInfo")); }

signals:
    // For a MEMBER property the generated setter passes the new value to a notify signal that
    // takes one parameter.
    void fontFamilyChanged(QString);
    void widthChanged();
    void heightChanged();

private:
    CallLog *m_log;
    QObject *m_settings;
    QQueue<bool> m_answers;
    QString m_chosenFolder;
    bool m_max = false;
    QString m_fontFamily = QStringLiteral("Noto Sans CJK SC");
    int m_width = 960;
    int m_height = 600;
    QString m_storeWebBase = QStringLiteral("http://127.0.0.1:8999");
    QString m_storeApiBase = QStringLiteral("http://127.0.0.1:8080");
};
