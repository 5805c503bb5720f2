/*
 * Compares a file's first four bytes; unopenable or shorter files give false.
 */
#include "zipsignature.h"

#include <QFile>

bool hasZipSignature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(4) == QByteArrayLiteral("PK\x03\x04");
}
