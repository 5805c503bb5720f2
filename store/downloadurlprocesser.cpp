#include "downloadurlprocesser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {
DownloadUrlProcesser *s_instance = nullptr;
const char RequestIdProperty[] = "quillonRequestId";
}

DownloadUrlProcesser *DownloadUrlProcesser::instance()
{
    if (!s_instance)
        s_instance = new DownloadUrlProcesser;
    return s_instance;
}

void DownloadUrlProcesser::releaseInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

DownloadUrlProcesser::DownloadUrlProcesser(QObject *parent)
    : QObject(parent)
    , m_webManager(new QNetworkAccessManager(this))
    , m_updateManager(new QNetworkAccessManager(this))
{
    setTimeout(DefaultTimeoutMs);
    connect(m_webManager, &QNetworkAccessManager::finished, this, &DownloadUrlProcesser::replyFinished);
    connect(m_updateManager, &QNetworkAccessManager::finished, this, &DownloadUrlProcesser::replyFinished1);
}

void DownloadUrlProcesser::setTimeout(int ms)
{
    m_webManager->setTransferTimeout(ms);
    m_updateManager->setTransferTimeout(ms);
}

quint64 DownloadUrlProcesser::getDownloadUrl(const QString &url)
{
    return send(m_webManager, url);
}

quint64 DownloadUrlProcesser::getDownloadUrl1(const QString &url)
{
    return send(m_updateManager, url);
}

quint64 DownloadUrlProcesser::send(QNetworkAccessManager *manager, const QString &url)
{
    const quint64 id = ++m_lastId;
    QNetworkReply *reply = manager->get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
    reply->setProperty(RequestIdProperty, id);
    // A link reply is a few hundred bytes; anything far larger is not one.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > MaxReplySize || total > MaxReplySize)
            reply->abort();
    });
    return id;
}

DownloadLinkInfo DownloadUrlProcesser::readReply(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > MaxReplySize)
        return {};
    return DownloadLinkInfo::fromReply(reply->readAll());
}

void DownloadUrlProcesser::replyFinished(QNetworkReply *reply)
{
    DownloadLinkInfo info = readReply(reply);
    // The request's own address: after a redirect it is still the one that was asked for.
    const bool isNeedInstall = reply->request().url().toString().contains(QLatin1String("zezuz=omload"));
    info.category = info.category.left(2);
    const quint64 previous = m_answering;
    m_answering = reply->property(RequestIdProperty).toULongLong();
    emit requestAnswered(m_answering, info);
    emit downloadUrlParsed(info.downUrl, info.iconUrl, info.name, info.category, info.version, info.auther, info.indent,
                           info.size, isNeedInstall);
    m_answering = previous;
    reply->deleteLater();
}

void DownloadUrlProcesser::replyFinished1(QNetworkReply *reply)
{
    const DownloadLinkInfo info = readReply(reply);
    const quint64 previous = m_answering;
    m_answering = reply->property(RequestIdProperty).toULongLong();
    emit requestAnswered(m_answering, info);
    emit downloadUrlParsed1(info.downUrl, info.iconUrl, info.name, info.category, info.version, info.auther,
                            info.indent, info.size);
    m_answering = previous;
    reply->deleteLater();
}
