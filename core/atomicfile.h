#pragma once

#include <QByteArray>
#include <QString>

class QXmlStreamWriter;

// Writes a whole file or nothing: a crash or a full disk never leaves half a file behind.
// Returns false (with a reason in *error when given) when the file could not be written.
bool writeFileAtomically(const QString &path, const QByteArray &contents, QString *error = nullptr);

// As writeFileAtomically, for a document the writer made: when the writer failed (a character
// XML cannot carry), nothing is written and the old file stays.
bool writeXmlAtomically(const QString &path, const QByteArray &document, const QXmlStreamWriter &writer,
                        QString *error = nullptr);

// Renames a file, never over another: false (errno EEXIST) when the new name is taken.
bool renameWithoutReplacing(const QString &from, const QString &to);
