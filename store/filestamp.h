#pragma once

#include <QString>
#include <QtGlobal>

// A state file as it was when last read or written (never through a link), so that a change
// made outside the program is seen and the file read again.
class FileStamp
{
public:
    static FileStamp of(const QString &file);

    bool exists() const { return m_exists; }
    qint64 size() const { return m_size; }

    bool operator==(const FileStamp &o) const
    {
        return m_exists == o.m_exists && m_device == o.m_device && m_inode == o.m_inode && m_size == o.m_size
            && m_modified == o.m_modified;
    }
    bool operator!=(const FileStamp &o) const { return !(*this == o); }

private:
    bool m_exists = false;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_size = 0;
    qint64 m_modified = 0; // ns
};
