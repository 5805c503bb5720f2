/*
 * Takes identity, size and modification time from one lstat call; if that call fails, the default
 * stamp comes back, with exists() false.
 */
#include "filestamp.h"

#include <QFile>

#include <sys/stat.h>

FileStamp FileStamp::of(const QString &file)
{
    FileStamp stamp;
    struct stat st = {};
    if (::lstat(QFile::encodeName(file).constData(), &st) == 0) {
        stamp.m_exists = true;
        stamp.m_device = quint64(st.st_dev);
        stamp.m_inode = quint64(st.st_ino);
        stamp.m_size = qint64(st.st_size);
        // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
        stamp.m_modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return stamp;
}
