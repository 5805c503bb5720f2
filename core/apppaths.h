#pragma once

#include <QString>

// Per-user folders of the program (freedesktop layout).
class AppPaths
{
public:
    // $XDG_DATA_HOME/Varnel/Quillon: settings.xml, the two download lists, the folders
    // downloads were made in (DownloadFolders.xml), ClientInfo.ini.
    static QString dataFolder();
    // $XDG_CACHE_HOME/Varnel/Quillon/<name>: InstalledAppImages, Temp.
    static QString cacheFolder(const QString &name);
    // Folder holding the device libraries built with the program (QUILLON_PLATFORM_DIR, else
    // platform/ beside the program, else the installed lib/quillon/platform).
    static QString platformFolder();
};
