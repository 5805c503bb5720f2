#pragma once

#include <QByteArray>
#include <QtGlobal>

// The deterministic content of the store's test packages: the byte at each offset depends on
// the offset and a seed, so a byte written at a wrong offset shows up in any comparison, and
// any range can be produced without holding the file.
class PackageBytes
{
public:
    static void fill(char *to, qint64 offset, qint64 len, quint32 seed);
    static QByteArray bytes(qint64 offset, qint64 len, quint32 seed);
    static QByteArray bytes(qint64 size, quint32 seed) { return bytes(0, size, seed); }
};
