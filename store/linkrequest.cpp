#include "linkrequest.h"

LinkRequest::LinkRequest(bool isNeedInstall, QObject *parent)
    : QObject(parent)
    , m_isNeedInstall(isNeedInstall)
{
}

void LinkRequest::answer(const DownloadLinkInfo &info)
{
    if (m_answered)
        return;
    m_answered = true;
    emit answered(info);
    deleteLater();
}
