#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Read access to a zip archive over minizip, for untrusted archives: entry names of any length,
// declared sizes never trusted for allocation, CRC errors reported. Entry names are only data:
// nothing is ever extracted by name.
class ZipReader
{
public:
    // Where an entry's header is, to come back to it without a search.
    struct Position
    {
        quint64 offsetInDirectory = 0;
        quint64 index = 0;
    };

    enum ReadResult {
        ReadOk,
        TooLarge,
        ReadFailed
    };

    explicit ZipReader(const QString &path);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool isOpen() const { return m_zip || m_empty; }

    // Calls visit for every entry in archive order. False when the directory cannot be read.
    // The directory is read once; later walks go over the names kept from the first.
    bool forEachEntry(const std::function<void(const QByteArray &name, const Position &where)> &visit);

    // Reads one whole entry into *out. An entry that declares more than maxSize bytes is not
    // read (TooLarge); a short or corrupt stream or a CRC mismatch is ReadFailed.
    ReadResult read(const Position &where, qint64 maxSize, QByteArray *out);

    struct Stream;

private:
    struct Entry
    {
        QByteArray name;
        Position where;
    };
    struct Closer
    {
        void operator()(void *zip) const;
    };
    bool listDirectory();
    bool readDirectoryAtOnce();
    bool walkDirectory();

    Stream *m_stream = nullptr; // owned by minizip's handle below
    std::unique_ptr<void, Closer> m_zip;
    bool m_empty = false;
    bool m_listed = false;
    bool m_listOk = false;
    std::vector<Entry> m_entries;
};
