#pragma once

#include <QByteArray>
#include <QString>

// Whole-file reads and writes for test fixtures, and a digest to compare them by.
namespace TestFiles {
// The file's bytes; an empty array when it cannot be read.
QByteArray readAll(const QString &path);
// Writes the file whole, making its folder first; false when any of it fails.
bool writeFile(const QString &path, const QByteArray &bytes);
// As writeFile, failing the running test when it cannot.
void writeAll(const QString &path, const QByteArray &bytes);
// The bytes' SHA-256 in hex: a short stand-in for a whole package in a failed comparison.
QByteArray sha256(const QByteArray &bytes);
}
