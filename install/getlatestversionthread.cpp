#include "getlatestversionthread.h"

#include "serverconfig.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

GetLatestVersionThread::GetLatestVersionThread(QObject *parent)
    : QThread(parent)
{
}

GetLatestVersionThread::~GetLatestVersionThread()
{
    abort();
    wait();
}

void GetLatestVersionThread::abort()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_aborted = true;
    if (m_loop)
        QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
}

void GetLatestVersionThread::run()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_aborted = false;
    }
    QNetworkAccessManager network;
    QNetworkRequest request(ServerConfig::apiAddress(QStringLiteral("/api/UpgradeAppList.aspx")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, m_postData.size());
    request.setTransferTimeout(m_timeoutMs);
    // A 307 or 308 would send the list on; only to the server it was meant for.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.post(request, m_postData));

    QEventLoop loop;
    bool tooLarge = false;
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        if (received > kMaxReplyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_aborted) {
            reply->abort();
            return;
        }
        m_loop = &loop;
    }
    if (!reply->isFinished())
        loop.exec();
    bool aborted;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_loop = nullptr;
        aborted = m_aborted;
    }
    if (aborted) {
        reply->abort();
        return;
    }

    // Error pages and failures are never parsed: the list is simply marked ready without versions.
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray body;
    if (!tooLarge && reply->error() == QNetworkReply::NoError && httpStatus >= 200 && httpStatus < 300)
        body = reply->readAll();
    emit dataReady(body);
}
