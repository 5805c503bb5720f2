#pragma once

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QXmlStreamReader>

// One of the saved download lists being read, row element by row element. The list is
// outside input: a list not read to its end (cut short, not the list's XML, unreadable) is
// damaged, and a row the reader refuses is not loaded; either way the file is kept aside
// whole (the next write would replace it) and the user told once what was not loaded.
class SavedList
{
public:
    SavedList(const QString &path, const QString &root, const QString &row);

    // Moves the reader to the start of the next row element; false at the end of the list,
    // and where it is damaged.
    bool nextRow();
    QXmlStreamReader &reader() { return m_reader; }
    // Not read to its end (so far).
    bool isDamaged() const { return m_damaged || m_reader.hasError(); }

    // A row not loaded: the file it named and why.
    void refuse(const QString &path, const QString &reason) { m_refused.append({path, reason}); }
    // When the list is damaged or rows were refused: keeps it aside and tells the user, with
    // `damaged` when it is damaged and the refused rows under `heading`. True when it did.
    bool keepAsideAndTell(const QString &damaged, const QString &heading);

private:
    QFile m_file;
    QXmlStreamReader m_reader;
    QString m_row;
    bool m_damaged = false;
    QList<QPair<QString, QString>> m_refused;
};
