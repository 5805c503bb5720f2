#pragma once

#include "downloadlinkinfo.h"

#include <QObject>
#include <QString>

class LinkRequest;
class QNetworkAccessManager;
class QNetworkReply;

template <typename Service>
class ServiceSlot;

// Turns a store download link into the description of the package behind it, through the
// store's link reply. Each request returns its own LinkRequest, which answers exactly once: a
// failed, oversized or timed-out request answers with empty texts and size 0. Two callers ask:
// the store browser (getDownloadUrl: category cut to two characters, install-at-once flag)
// and the installed-app update (getDownloadUrl1). Every answer is also told to all on its
// caller's signal (downloadUrlParsed, downloadUrlParsed1), after the request's own.
class DownloadUrlProcesser : public QObject
{
    Q_OBJECT
public:
    static DownloadUrlProcesser *instance();
    static void releaseInstance();

    static constexpr int DefaultTimeoutMs = 30000;
    static constexpr qint64 MaxReplySize = 1 << 20;

    LinkRequest *getDownloadUrl(const QString &url);
    LinkRequest *getDownloadUrl1(const QString &url);

    // Time without any transfer after which a request fails.
    void setTimeout(int ms);

signals:
    void downloadUrlParsed(QString downUrl, QString iconUrl, QString name, QString category, QString version,
                           QString auther, QString indent, float size, bool isNeedInstall);
    void downloadUrlParsed1(QString downUrl, QString iconUrl, QString name, QString category, QString version,
                            QString auther, QString indent, float size);

private:
    enum class Caller {
        StorePage,
        Update
    };

    friend class ServiceSlot<DownloadUrlProcesser>;
    explicit DownloadUrlProcesser(QObject *parent = nullptr);
    ~DownloadUrlProcesser() override;
    LinkRequest *send(const QString &url, Caller caller);
    void replyFinished(QNetworkReply *reply, LinkRequest *request, Caller caller);

    QNetworkAccessManager *m_manager;
};
