#pragma once

#include <QString>

// Per-user folders of the program (freedesktop layout).
class AppPaths
{
public:
    // $XDG_DATA_HOME/Varnel/Quillon: settings.xml, the two download lists, ClientInfo.ini.
    static QString dataFolder();
    // $XDG_CACHE_HOME/Varnel/Quillon/<name>: InstalledAppImages, Temp.
    static QString cacheFolder(const QString &name);
    // Folders holding the device libraries built with the program.
    static QString platformFolder();
};
