#pragma once

#include "downloadlinkinfo.h"

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Turns a store download link into the description of the package behind it, through the
// store's link reply. Two channels: the store browser's (getDownloadUrl → downloadUrlParsed,
// category cut to two characters, install-at-once flag) and the installed-app update's
// (getDownloadUrl1 → downloadUrlParsed1). Every request ends in exactly one answer on its
// channel: a failed, oversized or timed-out request answers with empty texts and size 0.
//
// A channel's signal reaches every receiver of that channel; a receiver that must tell its
// own answer apart keeps the id its request returned and compares it with answeringRequest()
// while the signal runs (or listens to requestAnswered).
class DownloadUrlProcesser : public QObject
{
    Q_OBJECT
public:
    static DownloadUrlProcesser *instance();
    static void releaseInstance();

    static constexpr int DefaultTimeoutMs = 30000;
    static constexpr qint64 MaxReplySize = 1 << 20;

    quint64 getDownloadUrl(const QString &url);
    quint64 getDownloadUrl1(const QString &url);

    // The id of the request whose answer is being emitted; 0 outside an emission.
    quint64 answeringRequest() const { return m_answering; }

    // Time without any transfer after which a request fails.
    void setTimeout(int ms);

signals:
    // Emitted for every answer of either channel, right before the channel's own signal.
    void requestAnswered(quint64 requestId, const DownloadLinkInfo &info);
    void downloadUrlParsed(QString downUrl, QString iconUrl, QString name, QString category, QString version,
                           QString auther, QString indent, float size, bool isNeedInstall);
    void downloadUrlParsed1(QString downUrl, QString iconUrl, QString name, QString category, QString version,
                            QString auther, QString indent, float size);

private slots:
    void replyFinished(QNetworkReply *reply);
    void replyFinished1(QNetworkReply *reply);

private:
    explicit DownloadUrlProcesser(QObject *parent = nullptr);
    quint64 send(QNetworkAccessManager *manager, const QString &url);
    DownloadLinkInfo readReply(QNetworkReply *reply);

    QNetworkAccessManager *m_webManager;
    QNetworkAccessManager *m_updateManager;
    quint64 m_lastId = 0;
    quint64 m_answering = 0;
};
