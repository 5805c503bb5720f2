#include "boundednetworkaccessmanager.h"

#include "shelllogging.h"

#include <QNetworkReply>
#include <QTimer>

#include <memory>

namespace {
constexpr int kMaxRedirects = 5;
}

BoundedNetworkAccessManager::BoundedNetworkAccessManager(qint64 maxBytes, int timeoutMs, QObject *parent)
    : QNetworkAccessManager(parent)
    , m_maxBytes(maxBytes)
    , m_timeoutMs(timeoutMs)
{
}

QNetworkReply *BoundedNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                          QIODevice *outgoingData)
{
    QNetworkRequest bounded(request);
    bounded.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    bounded.setMaximumRedirectsAllowed(kMaxRedirects);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, bounded, outgoingData);
    // The reply keeps what it receives until its reader takes it whole at the end. Its buffer
    // is bounded too, with room past the bound (it stops filling a piece short of its size),
    // so that a reply that goes on always crosses the bound and is dropped by the checks below.
    reply->setReadBufferSize(2 * m_maxBytes);

    const qint64 maxBytes = m_maxBytes;
    auto dropped = std::make_shared<bool>(false);
    // At once, before the reply can end with more than the bound in it.
    const auto drop = [reply, dropped](const QString &why) {
        if (*dropped)
            return;
        *dropped = true;
        qCWarning(lcShell).noquote() << "reply from" << reply->url().toString(QUrl::RemoveUserInfo)
                                     << "dropped:" << why;
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, drop] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > maxBytes)
            drop(QStringLiteral("it announces %1 bytes, more than %2").arg(announced.toLongLong()).arg(maxBytes));
    });
    // What came in all, and (as progress is reported at intervals only) what the reply holds:
    // its readers take the body whole once it has ended.
    connect(reply, &QNetworkReply::downloadProgress, reply, [maxBytes, drop](qint64 received, qint64) {
        if (received > maxBytes)
            drop(QStringLiteral("more than %1 bytes").arg(maxBytes));
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes, drop] {
        if (reply->bytesAvailable() > maxBytes)
            drop(QStringLiteral("more than %1 bytes").arg(maxBytes));
    });
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply,
            [drop, timeoutMs = m_timeoutMs] { drop(QStringLiteral("not done within %1 ms").arg(timeoutMs)); });
    connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    deadline->start(m_timeoutMs);
    return reply;
}
