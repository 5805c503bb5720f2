#pragma once

#include "networkpolicy.h"

#include <QNetworkAccessManager>

// The network access of every Qt request the program makes: NetworkPolicy applied to each
// request as it is made, here and nowhere else. Addresses other than http and https, and those
// whose proxy cannot be used, are refused (the reply fails at once); redirects are checked hop
// by hop; the proxy is the rule's; a reply past its size or time bound is aborted, with a log
// line, and says why (droppedFor).
class PolicyNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    enum class Drop {
        None,
        Refused, // the address or its proxy
        Redirect, // a redirect the policy does not follow
        Size, // the reply went past its size bound
        Time // the request went past its whole time
    };

    explicit PolicyNetworkAccessManager(const NetworkPolicy::Limits &limits, QObject *parent = nullptr);

    // The limits of the requests that do not carry their own.
    NetworkPolicy::Limits limits() const { return m_limits; }
    void setLimits(const NetworkPolicy::Limits &limits) { m_limits = limits; }
    // Limits of one request, instead of the manager's.
    static void setLimits(QNetworkRequest *request, const NetworkPolicy::Limits &limits);

    // Why the policy ended a reply before its server did; None when it did not.
    static Drop droppedFor(const QNetworkReply *reply);
    static QString dropReason(const QNetworkReply *reply);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    NetworkPolicy::Limits m_limits;
};
