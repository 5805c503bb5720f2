/*
 * Delivers a link request's description through one of two signals, chosen by the channel fixed at
 * construction.
 */
#include "linkrequest.h"

LinkRequest::LinkRequest(Channel channel, bool isNeedInstall, QObject *parent)
    : QObject(parent)
    , m_channel(channel)
    , m_isNeedInstall(isNeedInstall)
{
}

void LinkRequest::answer(const DownloadLinkInfo &info)
{
    if (m_answered)
        return;
    // Set before the signal goes out, so a slot that calls answer() again during the emit gets
    // nothing.
    m_answered = true;
    if (m_channel == Channel::StorePage)
        emit downloadUrlParsed(info.downUrl, info.iconUrl, info.name, info.category, info.version, info.auther,
                               info.indent, info.size, m_isNeedInstall);
    else
        emit downloadUrlParsed1(info.downUrl, info.iconUrl, info.name, info.category, info.version, info.auther,
                                info.indent, info.size);
    deleteLater();
}
