#pragma once

#include <QString>

class QUrl;

// The names of downloaded packages in the download folder.
class PackageFileName
{
public:
    // A file name safe to use inside the download folder: no separators, control characters,
    // "." or "..", at most about 200 bytes; "Varnel" when empty.
    static QString safe(const QString &name);
    // The package's name from its address: the last segment of the path.
    static QString forUrl(const QUrl &url);
    // "name (n).ext" for n > 0, the name itself for 0.
    static QString numbered(const QString &name, int n);
};
