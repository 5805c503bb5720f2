#pragma once

#include "packagedescription.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

// What the store's link reply says about one package: the argument list of a link request's
// answer (LinkRequest::downloadUrlParsed, downloadUrlParsed1), in its order.
struct DownloadLinkInfo
{
    QString downUrl;
    QString iconUrl; // spaces removed; empty unless an http or https address with a host
    QString name;
    QString category;
    QString version;
    QString auther; // the reply's "company"
    QString indent; // the reply's "bundleID"
    float size = 0;

    // Reads a link reply: <root> with the children above, in any order, a later duplicate
    // winning. Anything else (another first element, no children, not XML) leaves the fields
    // empty; a child holding elements ends the reading with what was read so far.
    static DownloadLinkInfo fromReply(const QByteArray &body);

    // The package as the reply describes it, for its download. The reply's size is not passed
    // on: the download learns the package's size from the server.
    PackageDescription description() const;
};
Q_DECLARE_METATYPE(DownloadLinkInfo)
