#pragma once

#include "downloadlinkinfo.h"

#include <QString>
#include <QUrl>

#include <functional>

class ShareLinkResolver;
class StoreDownloadSink;

// Where a store link becomes a download, for the store page and for the update of an
// installed app: the package address (a share link resolved first), the questions when the
// app is already in the download list or the downloaded list, the older package replaced,
// and the new download added (not started: the caller starts it).
class LinkDownload
{
public:
    enum class Outcome {
        NoPackage, // the link names no package: an error, empty, an unresolved share link, not a web address
        Declined, // No to a question
        Refused, // the older package waits in the install queue; the user was told
        InTaskList, // the app's download is in the list and the caller handles it (no task question)
        PackageKept, // No to the package question, and the caller goes on with the older package
        Abandoned, // the caller no longer wants it (asked after each question)
        Added,
    };
    struct Result
    {
        Outcome outcome = Outcome::NoPackage;
        QUrl url;
        QString uuid; // Added: the new task
    };
    // A caller's words and choices.
    struct Road
    {
        QString title;
        // Empty: a download of the app already in the list is left to the caller (InTaskList).
        QString taskQuestion;
        QString packageQuestion;
        bool isNeedInstall = false;
        // A No to the package question keeps that package for the caller (PackageKept).
        bool keepPackageOnNo = false;
        std::function<bool()> stillWanted;
    };

    static Result start(StoreDownloadSink &sink, ShareLinkResolver *resolver, const DownloadLinkInfo &info,
                        const Road &road);

    // The package address a description's downUrl stands for: escapes of characters that are
    // not delimiters read as the characters, reserved escapes kept (a "%2F" stays part of a
    // name). Empty when it is not a web address.
    static QUrl packageUrl(const QString &downUrl);
};
