/*
 * Writes each dialog call to the call log and changes nothing else. Moves are logged as
 * "dialog.moveDialog" because FakeWindow logs its own under the plain name.
 */
#pragma once

#include "calllog.h"

#include <QObject>

// Stands in for the message box object ("dialog").
class FakeMsgBox : public QObject
{
    Q_OBJECT
public:
    FakeMsgBox(CallLog *log, QObject *parent = nullptr)
        : QObject(parent)
        , m_log(log)
    {
    }

    // The plain name means the dialog's result; FakeWindow logs its own as "window.setResult".
    Q_INVOKABLE void setResult(bool val) { m_log->record(QStringLiteral("setResult"), {val}); }
    Q_INVOKABLE void moveDialog(int deltaX, int deltaY)
    {
        m_log->record(QStringLiteral("dialog.moveDialog"), {deltaX, deltaY});
    }

private:
    CallLog *m_log;
};
