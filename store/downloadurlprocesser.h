#pragma once

#include "linkrequest.h"

#include <QObject>
#include <QString>

class PolicyNetworkAccessManager;
class QNetworkReply;

template <typename Service>
class ServiceSlot;

// Turns a store download link into the description of the package behind it, through the
// store's link reply. Each request returns its own LinkRequest, which answers its asker exactly
// once: a failed, oversized or timed-out request answers with empty texts and size 0. Two
// callers ask: the store browser (getDownloadUrl, answered by replyFinished: category cut to
// two characters, install-at-once flag) and the installed-app update (getDownloadUrl1,
// answered by replyFinished1). Both go through one network access manager: each reply is tied
// to its own request, so the two never see each other's answers.
class DownloadUrlProcesser : public QObject
{
    Q_OBJECT
public:
    static DownloadUrlProcesser *instance();
    static void releaseInstance();

    static constexpr int DefaultTimeoutMs = 30000;
    // A link reply is a few hundred bytes; anything far larger is not one.
    static constexpr qint64 MaxReplySize = 1 << 20;

    LinkRequest *getDownloadUrl(const QString &url);
    LinkRequest *getDownloadUrl1(const QString &url);

    // Time without any transfer after which a request fails.
    void setTimeout(int ms);

private:
    friend class ServiceSlot<DownloadUrlProcesser>;
    explicit DownloadUrlProcesser(QObject *parent = nullptr);
    ~DownloadUrlProcesser() override;
    LinkRequest *send(const QString &url, LinkRequest::Channel channel);
    // The reply of a store page's request, and of an update's.
    void replyFinished(QNetworkReply *reply, LinkRequest *request);
    void replyFinished1(QNetworkReply *reply, LinkRequest *request);

    PolicyNetworkAccessManager *m_manager;
};
