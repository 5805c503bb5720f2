#pragma once

#include <QString>

// The one order of version texts, for the installed apps against the store and for this
// client against the newest one published: dotted parts compared as numbers from the left,
// over as many parts as the longer version has. A missing part counts as 0, and so does a
// part that is not a plain run of digits (empty, letters, a sign). Numbers of any length
// compare right. So 1.10 is newer than 1.2, 1.0.1 is newer than 1.0, and 1.0 equals 1.0.0.
class VersionOrder
{
public:
    // True when `offered` is newer than `current`.
    static bool isNewer(const QString &current, const QString &offered);
};
