#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QFile;

// Where the download engine and the download lists open, write, rename and delete files. New
// files are made only in the download folder of the moment. An existing file is touched only
// when it is a regular file, reached through no link, that the record of written files
// (WrittenFiles) knows as the program's, wherever it lies; the saved lists are outside input.
// The folders downloads were made in are recorded too (DownloadFolders.xml in the data folder):
// a list row naming no existing file is kept when it lies in one of them, and at the first start
// with the record of written files, earlier files are taken in only from them. That record is
// outside input as well: a folder in it counts only as the program writes it (absolute, clean,
// links resolved) and never when it is the root, the home folder, a system folder or hidden.
class DownloadFolders
{
public:
    enum class Kind {
        Working, // a download's ".tmp" file, written at offsets
        Package // a downloaded package, read and deleted
    };

    // Why the program must not touch the file at path (a text for the user), or empty when it
    // may. A file that does not exist is judged by its name and folder only. `also` is one
    // more folder to accept (the download folder of the task asking).
    static QString refusal(const QString &path, Kind kind, const QString &also = QString());
    // True when the path lies directly in the download folder, `also` or a recorded folder.
    static bool inAcceptedFolder(const QString &path, const QString &also = QString());

    enum class Opened {
        Yes,
        Missing, // nothing of that name (and none created)
        Taken, // create: the name is in use
        Refused, // not a file the program may write (see refusal)
        Failed // the system refused (permissions, ...)
    };
    // Opens a working file read-write, unbuffered, never through a link, only a regular file
    // with no other name: with `create` only a new file, in a download folder, which is recorded
    // as the program's; otherwise only the working file the record knows. `why` says why when it
    // is not opened.
    static Opened openWorkingFile(const QString &path, bool create, const QString &also, std::unique_ptr<QFile> *file,
                                  QString *why);
    // Deletes the file when the record knows it as the program's (either kind); true when it is
    // gone (or never was). `why` says why when it is not deleted.
    static bool removeFile(const QString &path, QString *why = nullptr);
    // Gives the program's working file a free name in its folder (never over another file); the
    // file is recorded as a package under that name.
    static bool renameFile(const QString &from, const QString &to, const QString &also = QString());

    // Notes that downloads are made in this folder.
    static void record(const QString &folder);
    static QStringList recordedFolders();
    static QString fileName();

private:
    DownloadFolders() = delete;
};
