#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QFile;

// The only places where the download engine and the download lists open, write, rename and
// delete files: the download folder of the moment, and every folder a download was made in
// before (recorded in DownloadFolders.xml in the data folder, so that a paused download or a
// downloaded package stays the program's after the download folder changes). The saved lists
// are outside input: a path they name is used only when it names a regular file of this kind
// directly inside one of these folders, reached through no link.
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

    enum class Opened {
        Yes,
        Missing, // nothing of that name (and none created)
        Taken, // create: the name is in use
        Refused, // not a file the program may write (see refusal)
        Failed // the system refused (permissions, ...)
    };
    // Opens a working file read-write, unbuffered, never through a link, only a regular file
    // with no other name, and checks the folder of what was opened; with `create` only a new
    // file is made. `why` says why when it is not opened.
    static Opened openWorkingFile(const QString &path, bool create, const QString &also, std::unique_ptr<QFile> *file,
                                  QString *why);
    // Deletes the file if refusal() allows it; true when it is gone (or never was).
    static bool removeFile(const QString &path, const QString &also = QString());
    // Gives a file a free name in its folder (never over another file).
    static bool renameFile(const QString &from, const QString &to, const QString &also = QString());

    // Notes that downloads are made in this folder.
    static void record(const QString &folder);
    static QStringList recordedFolders();
    static QString fileName();

private:
    DownloadFolders() = delete;
};
