#pragma once

#include <QString>
#include <QStringList>

// How the command line and a second start's message name packages.
class PackageNames
{
public:
    // True for a name ending in ".ipa", in any case.
    static bool isPackageName(const QString &path);
    // A package named more than once in one command line or one message is one package: its
    // first naming stays, in order, and later ones are dropped. Two names are one package when
    // they lead to the same file (a/./b.ipa and a/b.ipa, or a link and its target).
    static QStringList namedOnce(const QStringList &paths);
};
