/*
 * Sends a link request through one shared network manager and passes the parsed reply to the
 * LinkRequest the caller received. Both public calls meet in send(), where the channel picks the
 * handler: a store page's answer has its category shortened, an update's is passed on as parsed.
 */
#include "downloadurlprocesser.h"

#include "policynetworkaccessmanager.h"
#include "serviceslot.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace {

DownloadLinkInfo readReply(QNetworkReply *reply)
{
    // Nothing has been read before this point, so bytesAvailable() is the whole body: 1048576
    // bytes still pass, one more gives an empty description.
    if (reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > DownloadUrlProcesser::MaxReplySize)
        return {};
    return DownloadLinkInfo::fromReply(reply->readAll());
}
}

DownloadUrlProcesser *DownloadUrlProcesser::instance()
{
    return ServiceSlot<DownloadUrlProcesser>::get();
}

void DownloadUrlProcesser::releaseInstance()
{
    delete instance();
}

DownloadUrlProcesser::DownloadUrlProcesser(QObject *parent)
    : QObject(parent)
    , m_manager(new PolicyNetworkAccessManager({MaxReplySize, DefaultTimeoutMs, 0}, this))
{
}

void DownloadUrlProcesser::setTimeout(int ms)
{
    m_manager->setLimits({MaxReplySize, ms, 0});
}

LinkRequest *DownloadUrlProcesser::getDownloadUrl(const QString &url)
{
    return send(url, LinkRequest::Channel::StorePage);
}

LinkRequest *DownloadUrlProcesser::getDownloadUrl1(const QString &url)
{
    return send(url, LinkRequest::Channel::Update);
}

LinkRequest *DownloadUrlProcesser::send(const QString &url, LinkRequest::Channel channel)
{
    const QUrl address(url, QUrl::TolerantMode);
    // The asked-for address decides, also when the reply comes after a redirect.
    const bool isNeedInstall =
        channel == LinkRequest::Channel::StorePage && address.toString().contains(QLatin1String("zezuz=omload"));
    // The request is returned before any answer can come, so the caller has time to connect to it.
    auto *request = new LinkRequest(channel, isNeedInstall, this);
    QNetworkReply *reply = m_manager->get(QNetworkRequest(address));
    QPointer<LinkRequest> guard(request);
    // The asker may delete its request while the transfer runs; the guard then turns null and the
    // answer is dropped. The reply is scheduled for deletion first, so it is freed on that path
    // too.
    connect(reply, &QNetworkReply::finished, this, [this, reply, guard, channel] {
        reply->deleteLater();
        if (!guard)
            return;
        if (channel == LinkRequest::Channel::StorePage)
            replyFinished(reply, guard);
        else
            replyFinished1(reply, guard);
    });
    return request;
}

void DownloadUrlProcesser::replyFinished(QNetworkReply *reply, LinkRequest *request)
{
    DownloadLinkInfo info = readReply(reply);
    // A category of two characters or fewer stays whole, and the empty one of a failed request
    // stays empty.
    info.category = info.category.left(2);
    request->answer(info);
}

void DownloadUrlProcesser::replyFinished1(QNetworkReply *reply, LinkRequest *request)
{
    request->answer(readReply(reply));
}

DownloadUrlProcesser::~DownloadUrlProcesser()
{
    ServiceSlot<DownloadUrlProcesser>::withdraw(this);
}
