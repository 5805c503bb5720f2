#pragma once

#include <QByteArray>
#include <QString>

// Whole-file reads and writes for test fixtures.
namespace TestFiles {
// The file's bytes; an empty array when it cannot be read.
QByteArray readAll(const QString &path);
// Writes the file whole, making its folder first; false when any of it fails.
bool writeFile(const QString &path, const QByteArray &bytes);
// As writeFile, failing the running test when it cannot.
void writeAll(const QString &path, const QByteArray &bytes);
}
