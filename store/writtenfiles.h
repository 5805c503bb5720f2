#pragma once

#include <QString>
#include <QStringList>

// The files the program wrote in its download folders, each with what tells it apart from any
// other file that may later carry its name. A working file or a package is the program's only
// while this record knows it: nothing else is resumed, renamed or deleted, wherever it lies and
// whatever a saved list says. Kept in WrittenFiles.xml in the data folder, written at every
// change; used on the GUI thread.
//
// What tells a file apart:
// - a working file (".tmp", written at offsets until it is complete): its device, inode and,
//   where the file system keeps one, its birth time; the file itself, whatever it holds;
// - a package (never written again): its size, and either its device, inode and modification
//   time as recorded, or a digest of its size, first and last 64 KiB (the zip's central
//   directory, with every entry's checksum), so that a package copied back from a backup is
//   still known, and another file of the same name and size is not.
class WrittenFiles
{
public:
    enum class Kind {
        Working,
        Package
    };

    // A working file the program has just created, open at `fd`.
    static void noteWorking(const QString &path, int fd);
    // Records the file now at `path` as the program's `kind` (a working file renamed to its
    // package name, a file taken in at the first start). False when there is no regular file.
    // Without `writeNow` the record reaches the disk at the next write.
    static bool noteFound(const QString &path, Kind kind, bool writeNow = true);
    // True when the regular file at `path` (not followed if a link) is the one recorded under
    // that name as `kind`.
    static bool knows(const QString &path, Kind kind);
    // The same for the file open at `fd`, opened by that name.
    static bool knowsOpened(const QString &path, Kind kind, int fd);
    // True when a file is recorded under that name, there or not.
    static bool knowsName(const QString &path);
    static void forget(const QString &path);
    // The names of the recorded working files.
    static QStringList workingFiles();

    // True once the record has been written in the data folder (from the first start of a
    // version that keeps it on).
    static bool exists();
    // Writes the record as it stands; false when it could not be written (said once).
    static bool write();
    static QString fileName();
    // The name a file is recorded under: its folder as it is on disk (links resolved) and its
    // own name, which is never followed.
    static QString recordedName(const QString &path);

private:
    WrittenFiles() = delete;
};
