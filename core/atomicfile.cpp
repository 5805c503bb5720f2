#include "atomicfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool writeFileAtomically(const QString &path, const QByteArray &contents, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Qt 6.4's commit() misses a short write of the buffered tail (a full disk): flush first.
    if (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.flush() && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

bool writeXmlAtomically(const QString &path, const QByteArray &document, const QXmlStreamWriter &writer, QString *error)
{
    if (writer.hasError()) {
        if (error)
            *error = QStringLiteral("the document could not be made");
        return false;
    }
    return writeFileAtomically(path, document, error);
}

bool renameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename without replacing: a new link fails on a taken name.
    return ::link(source.constData(), target.constData()) == 0 && ::unlink(source.constData()) == 0;
}
