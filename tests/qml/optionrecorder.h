/*
 * Turns the change signals of a settings object into log lines. The constructor connects each
 * notify signal of the properties declared by the object's own class to one shared slot, and the
 * slot works back from the signal's index to the property name.
 */
#pragma once

#include "calllog.h"
#include "settings.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>

// Records every option write of the real options object into the call log as "set <name>".
class OptionRecorder : public QObject
{
    Q_OBJECT
public:
    OptionRecorder(Settings *settings, CallLog *log)
        : m_settings(settings)
        , m_log(log)
    {
        const QMetaObject *meta = settings->metaObject();
        // Looked up by signature text, so this string has to change together with the slot's name.
        const int slot = metaObject()->indexOfSlot("notified()");
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            if (p.hasNotifySignal())
                QMetaObject::connect(settings, p.notifySignalIndex(), this, slot);
        }
    }

public slots:
    void notified()
    {
        const QMetaObject *meta = m_settings->metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            // Properties sharing one notify signal each get a line. record() adds the brackets, so
            // a property x is logged as "set x()".
            if (meta->property(i).notifySignalIndex() == senderSignalIndex())
                m_log->record(QStringLiteral("set ") + QLatin1String(meta->property(i).name()));
        }
    }

private:
    Settings *m_settings;
    CallLog *m_log;
};
