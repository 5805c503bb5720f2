#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Writes zip archives (.ipa packages) for tests, entry by entry, and damages them on purpose.
class IpaBuilder
{
public:
    enum Method {
        Stored,
        Deflated
    };

    IpaBuilder &add(const QByteArray &name, const QByteArray &data, Method method = Deflated);
    // An entry whose deflate stream is given as it is: declared size and CRC as given.
    IpaBuilder &addRawDeflated(const QByteArray &name, const QByteArray &deflated, quint64 size, quint32 crc);
    // zip64 records for every entry (needed beyond 65,535 entries).
    IpaBuilder &setZip64(bool on);

    bool write(const QString &path) const;

    // Sets the uncompressed size that the local and the central header of the named entry declare.
    static bool patchDeclaredSize(const QString &path, const QByteArray &name, quint32 size);
    // Inverts the first data byte of the named (stored) entry, so its CRC no longer matches.
    static bool corruptFirstDataByte(const QString &path, const QByteArray &name);
    // Cuts the given number of bytes from the end of the file.
    static bool truncateTail(const QString &path, qint64 bytes);

    // A raw deflate stream of `size` zero bytes, made in little time and memory; *crc gets its CRC-32.
    static QByteArray deflatedZeros(quint64 size, quint32 *crc);

private:
    struct Entry
    {
        QByteArray name;
        QByteArray data;
        Method method;
        bool raw;
        quint64 rawSize;
        quint32 rawCrc;
    };
    QList<Entry> m_entries;
    bool m_zip64 = false;
};
