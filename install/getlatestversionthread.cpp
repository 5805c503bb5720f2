#include "getlatestversionthread.h"

#include "policynetworkaccessmanager.h"
#include "serverconfig.h"

#include <QEventLoop>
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

void GetLatestVersionThread::setPostData(const QByteArray &postData)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_postData = postData;
    // A new run is asked for: an abort of the one before no longer holds.
    m_aborted = false;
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
    PolicyNetworkAccessManager network({kMaxReplyBytes, m_timeoutMs, 0});
    QNetworkRequest request(ServerConfig::apiAddress(QStringLiteral("/api/UpgradeAppList.aspx")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, m_postData.size());
    QEventLoop loop;
    std::unique_ptr<QNetworkReply> reply;
    {
        // An abort asked before the run began (the list went, the model is being deleted) holds:
        // nothing is posted.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_aborted)
            return;
        reply.reset(network.post(request, m_postData));
        m_loop = &loop;
    }
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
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

    // Error pages, failures and replies past their bound are never parsed: the list is simply
    // marked ready without versions.
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray body;
    if (reply->error() == QNetworkReply::NoError && httpStatus >= 200 && httpStatus < 300)
        body = reply->readAll();
    emit dataReady(body);
}
