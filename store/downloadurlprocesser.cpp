#include "downloadurlprocesser.h"

#include "linkrequest.h"
#include "serviceslot.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace {

DownloadLinkInfo readReply(QNetworkReply *reply)
{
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
    , m_manager(new QNetworkAccessManager(this))
{
    setTimeout(DefaultTimeoutMs);
}

void DownloadUrlProcesser::setTimeout(int ms)
{
    m_manager->setTransferTimeout(ms);
}

LinkRequest *DownloadUrlProcesser::getDownloadUrl(const QString &url)
{
    return send(url, Caller::StorePage);
}

LinkRequest *DownloadUrlProcesser::getDownloadUrl1(const QString &url)
{
    return send(url, Caller::Update);
}

LinkRequest *DownloadUrlProcesser::send(const QString &url, Caller caller)
{
    const QUrl address(url, QUrl::TolerantMode);
    // The asked-for address decides, also when the reply comes after a redirect.
    const bool isNeedInstall =
        caller == Caller::StorePage && address.toString().contains(QLatin1String("zezuz=omload"));
    auto *request = new LinkRequest(isNeedInstall, this);
    QNetworkReply *reply = m_manager->get(QNetworkRequest(address));
    // A link reply is a few hundred bytes; anything far larger is not one.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > MaxReplySize || total > MaxReplySize)
            reply->abort();
    });
    QPointer<LinkRequest> guard(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, guard, caller] {
        reply->deleteLater();
        if (guard)
            replyFinished(reply, guard, caller);
    });
    return request;
}

void DownloadUrlProcesser::replyFinished(QNetworkReply *reply, LinkRequest *request, Caller caller)
{
    DownloadLinkInfo info = readReply(reply);
    if (caller == Caller::StorePage)
        info.category = info.category.left(2);
    const bool isNeedInstall = request->isNeedInstall();
    request->answer(info);
    if (caller == Caller::StorePage)
        emit downloadUrlParsed(info.downUrl, info.iconUrl, info.name, info.category, info.version, info.auther,
                               info.indent, info.size, isNeedInstall);
    else
        emit downloadUrlParsed1(info.downUrl, info.iconUrl, info.name, info.category, info.version, info.auther,
                                info.indent, info.size);
}

DownloadUrlProcesser::~DownloadUrlProcesser()
{
    ServiceSlot<DownloadUrlProcesser>::withdraw(this);
}
