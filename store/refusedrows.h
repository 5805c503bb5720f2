#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The rows of a saved list that were not loaded, each with the file it named and why, told
// to the user in one message.
class RefusedRows
{
public:
    void add(const QString &path, const QString &reason) { m_rows.append({path, reason}); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    int size() const { return int(m_rows.size()); }

    // The message: what was damaged (when `damaged` is not empty), the refused rows under
    // `heading`, and where the whole list was kept (`aside`; empty: it could not be kept).
    QString report(const QString &damaged, const QString &heading, const QString &aside) const;

private:
    QList<QPair<QString, QString>> m_rows;
};
