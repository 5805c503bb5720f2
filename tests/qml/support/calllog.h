#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>

// What the documents under test asked of the program's objects, one line per call in order,
// e.g. "showDialog(185,64,2)" or "setResult(true)". The harness adds "Qt.quit()" when a
// document quits and "openUrl(<address>)" when one leaves for the desktop.
class CallLog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
public:
    using QObject::QObject;

    QStringList lines() const { return m_lines; }
    Q_INVOKABLE void clear();
    Q_INVOKABLE bool contains(const QString &line) const { return m_lines.contains(line); }
    Q_INVOKABLE int count(const QString &line) const { return int(m_lines.count(line)); }
    Q_INVOKABLE int indexOf(const QString &line) const { return int(m_lines.indexOf(line)); }
    // Lines that begin with the name, e.g. every "moveDialog(" call.
    Q_INVOKABLE QStringList startingWith(const QString &prefix) const;

    // "name(a,b,c)" from the arguments.
    void record(const QString &name, const QVariantList &arguments = {});

signals:
    void changed();

private:
    QStringList m_lines;
};
