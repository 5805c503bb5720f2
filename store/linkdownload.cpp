/*
 * Turns a link description into an added task through a chain of early exits: the address is
 * resolved and checked first, then the task list is consulted, and the downloaded list only when
 * no task matches. Nothing is removed before the address has passed and the user has said yes. The
 * sink does the removing and adding, and the result carries the checked address from packageUrl()
 * on.
 */
#include "linkdownload.h"

#include "messagepresenter.h"
#include "sharelinkresolver.h"
#include "storedownloadsink.h"

LinkDownload::Result LinkDownload::start(StoreDownloadSink &sink, ShareLinkResolver *resolver,
                                         const DownloadLinkInfo &info, const Road &road)
{
    // An unset stillWanted counts as yes. It is asked after the resolver and after each question,
    // before the answer is acted on.
    const auto wanted = [&road] { return !road.stillWanted || road.stillWanted(); };
    Result result;
    const auto ended = [&result](Outcome outcome) {
        result.outcome = outcome;
        return result;
    };
    // A failed link request gives an empty address; the store writes "error:" into it when it
    // has no package.
    QString downUrl = info.downUrl.trimmed();
    if (downUrl.isEmpty() || downUrl.contains(QLatin1String("error:")))
        return result;
    if (resolver && resolver->accepts(QUrl(downUrl, QUrl::TolerantMode))) {
        downUrl = resolver->resolve(downUrl);
        if (!wanted())
            return ended(Outcome::Abandoned);
        // An empty answer passes this test and is caught by packageUrl() below.
        if (downUrl.contains(QLatin1String("error:")))
            return result;
    }
    result.url = packageUrl(downUrl);
    if (result.url.isEmpty())
        return result;

    if (sink.hasTask(info.indent, info.version)) {
        if (road.taskQuestion.isEmpty())
            return ended(Outcome::InTaskList);
        const bool again = showMessageBox(road.title, road.taskQuestion, 1);
        if (!wanted())
            return ended(Outcome::Abandoned);
        if (!again)
            return ended(Outcome::Declined);
        sink.removeTask(info.indent, info.version);
    } else if (sink.containsDownloaded(info.indent, info.version)) {
        const bool again = showMessageBox(road.title, road.packageQuestion, 1);
        if (!wanted())
            return ended(Outcome::Abandoned);
        if (!again)
            return ended(road.keepPackageOnNo ? Outcome::PackageKept : Outcome::Declined);
        // Only that app's own package goes, never one waiting in the install queue.
        if (!sink.removeDownloaded(info.indent, info.version))
            return ended(Outcome::Refused);
    }

    result.uuid = sink.addTask(result.url.toString(), info.description(), road.isNeedInstall);
    return ended(result.uuid.isEmpty() ? Outcome::NoPackage : Outcome::Added);
}

QUrl LinkDownload::packageUrl(const QString &downUrl)
{
    const QUrl url(downUrl.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}
