#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One app of the store's update-check reply.
struct LatestVersion
{
    QString bundleId;
    QString version;
    QString id; // the store's id, for the download page
};

// The apps of the store's update-check reply (<Result><AppItems><AppItem>...), in the reply's
// order. Items without a bundle identifier are left out; a reply that breaks off gives the
// items before the fault; any other shape gives none.
QList<LatestVersion> parseVersionReply(const QByteArray &data);
