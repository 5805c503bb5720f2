#pragma once

#include "downloadlinkinfo.h"

#include <QObject>
#include <QString>

// One link request of DownloadUrlProcesser: it answers its own asker, once, with the
// description (empty texts and size 0 when the request failed), then deletes itself. A store
// page's request answers with downloadUrlParsed, an installed app's update with
// downloadUrlParsed1; the arguments are a DownloadLinkInfo's fields in its order.
class LinkRequest : public QObject
{
    Q_OBJECT
public:
    enum class Channel {
        StorePage, // category cut to two characters, with the install-at-once flag
        Update,
    };

    LinkRequest(Channel channel, bool isNeedInstall, QObject *parent = nullptr);

    // Emits the channel's answer once; later calls do nothing.
    void answer(const DownloadLinkInfo &info);

signals:
    void downloadUrlParsed(QString downUrl, QString iconUrl, QString name, QString category, QString version,
                           QString auther, QString indent, float size, bool isNeedInstall);
    void downloadUrlParsed1(QString downUrl, QString iconUrl, QString name, QString category, QString version,
                            QString auther, QString indent, float size);

private:
    const Channel m_channel;
    // The store page asked to install the package once it is downloaded.
    const bool m_isNeedInstall;
    bool m_answered = false;
};
