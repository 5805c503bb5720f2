#pragma once

#include "downloadlinkinfo.h"

#include <QObject>

// One link request of DownloadUrlProcesser: it answers its own asker, once, with the
// description (empty texts and size 0 when the request failed), then deletes itself.
class LinkRequest : public QObject
{
    Q_OBJECT
public:
    explicit LinkRequest(bool isNeedInstall, QObject *parent = nullptr);

    // The store page asked to install the package once it is downloaded.
    bool isNeedInstall() const { return m_isNeedInstall; }
    bool isAnswered() const { return m_answered; }

    // Emits answered once; later calls do nothing.
    void answer(const DownloadLinkInfo &info);

signals:
    void answered(const DownloadLinkInfo &info);

private:
    bool m_isNeedInstall;
    bool m_answered = false;
};
