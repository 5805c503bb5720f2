#include "policynetworkaccessmanager.h"

#include "corelogging.h"
#include "policyproxyfactory.h"
#include "refusednetworkreply.h"

#include <QNetworkReply>
#include <QTimer>

#include <memory>

namespace {

constexpr QNetworkRequest::Attribute kMaxBytes = QNetworkRequest::Attribute(QNetworkRequest::User + 71);
constexpr QNetworkRequest::Attribute kIdleMs = QNetworkRequest::Attribute(QNetworkRequest::User + 72);
constexpr QNetworkRequest::Attribute kTotalMs = QNetworkRequest::Attribute(QNetworkRequest::User + 73);
constexpr char kDropProperty[] = "quillonDrop";
constexpr char kDropReasonProperty[] = "quillonDropReason";

using Drop = PolicyNetworkAccessManager::Drop;

NetworkPolicy::Limits limitsOf(const QNetworkRequest &request, const NetworkPolicy::Limits &fallback)
{
    if (!request.attribute(kTotalMs).isValid())
        return fallback;
    return {request.attribute(kMaxBytes).toLongLong(), request.attribute(kIdleMs).toInt(),
            request.attribute(kTotalMs).toInt()};
}

QString shown(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

// Ends the reply once, saying why: at once, before it can end with more than its bound in it.
void drop(QNetworkReply *reply, Drop kind, const QString &why)
{
    if (reply->property(kDropProperty).toInt() != int(Drop::None) || reply->isFinished())
        return;
    reply->setProperty(kDropProperty, int(kind));
    reply->setProperty(kDropReasonProperty, why);
    qCWarning(lcNetwork).noquote() << "reply from" << shown(reply->url()) << "dropped:" << why;
    reply->abort();
}

bool sendsBody(QNetworkAccessManager::Operation op, const QIODevice *outgoingData)
{
    return outgoingData || op == QNetworkAccessManager::PostOperation || op == QNetworkAccessManager::PutOperation;
}

} // namespace

PolicyNetworkAccessManager::PolicyNetworkAccessManager(const NetworkPolicy::Limits &limits, QObject *parent)
    : QNetworkAccessManager(parent)
    , m_limits(limits)
{
    // The manager's own factory: Qt asks it for every address, loopback ones too, and never the
    // process-wide (desktop) configuration.
    setProxyFactory(new PolicyProxyFactory);
}

void PolicyNetworkAccessManager::setLimits(QNetworkRequest *request, const NetworkPolicy::Limits &limits)
{
    request->setAttribute(kMaxBytes, limits.maxBytes);
    request->setAttribute(kIdleMs, limits.idleMs);
    request->setAttribute(kTotalMs, limits.totalMs);
}

PolicyNetworkAccessManager::Drop PolicyNetworkAccessManager::droppedFor(const QNetworkReply *reply)
{
    return Drop(reply->property(kDropProperty).toInt());
}

QString PolicyNetworkAccessManager::dropReason(const QNetworkReply *reply)
{
    return reply->property(kDropReasonProperty).toString();
}

QNetworkReply *PolicyNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &original,
                                                         QIODevice *outgoingData)
{
    const NetworkPolicy::Limits limits = limitsOf(original, m_limits);
    QString why;
    if (!NetworkPolicy::mayRequest(original.url(), &why)) {
        qCWarning(lcNetwork).noquote() << "request for" << shown(original.url()) << "not made:" << why;
        auto *refused = new RefusedNetworkReply(op, original, QNetworkReply::ProtocolUnknownError, why, this);
        refused->setProperty(kDropProperty, int(Drop::Refused));
        refused->setProperty(kDropReasonProperty, why);
        return refused;
    }

    QNetworkRequest request(original);
    const bool withBody = sendsBody(op, outgoingData);
    // Qt's own checks are the policy's: never from https down to http, and a body only to the
    // server it was meant for; at most MaxRedirects hops.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         withBody ? QNetworkRequest::SameOriginRedirectPolicy
                                  : QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(NetworkPolicy::MaxRedirects);
    if (limits.idleMs > 0)
        request.setTransferTimeout(limits.idleMs);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
    reply->setProperty(kDropProperty, int(Drop::None));

    // And the policy's own, hop by hop, against the address each leaves: the scheme, and a proxy
    // the program can use.
    auto current = std::make_shared<QUrl>(request.url());
    auto hops = std::make_shared<int>(0);
    connect(reply, &QNetworkReply::redirected, reply, [reply, current, hops, withBody](const QUrl &target) {
        const QUrl next = current->resolved(target);
        QString refusal;
        if (!NetworkPolicy::allowsRedirect(*current, next, ++*hops, withBody, &refusal)) {
            drop(reply, Drop::Redirect, refusal);
            return;
        }
        *current = next;
    });

    if (limits.maxBytes > 0) {
        const qint64 maxBytes = limits.maxBytes;
        // A reader that takes the body whole at the end keeps it in the reply's buffer: bounded
        // too, with room past the bound (it stops filling a piece short of its size), so that a
        // reply that goes on always crosses the bound and is dropped by the checks below.
        reply->setReadBufferSize(2 * maxBytes);
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes] {
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.isValid() && announced.toLongLong() > maxBytes)
                drop(reply, Drop::Size,
                     QStringLiteral("it announces %1 bytes, more than %2").arg(announced.toLongLong()).arg(maxBytes));
        });
        // What came in all, and (as progress is reported at intervals only) what the reply holds.
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
            if (received > maxBytes)
                drop(reply, Drop::Size, QStringLiteral("more than %1 bytes").arg(maxBytes));
        });
        connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes] {
            if (reply->bytesAvailable() > maxBytes)
                drop(reply, Drop::Size, QStringLiteral("more than %1 bytes").arg(maxBytes));
        });
    }
    if (limits.totalMs > 0) {
        auto *deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, reply, [reply, totalMs = limits.totalMs] {
            drop(reply, Drop::Time, QStringLiteral("not done within %1 ms").arg(totalMs));
        });
        connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
        deadline->start(limits.totalMs);
    }
    return reply;
}
