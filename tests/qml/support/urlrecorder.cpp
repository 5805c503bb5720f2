/*
 * Registers one object as the desktop-services handler for a fixed list of schemes, so opening
 * such an address ends in open() and is only noted down. Addresses with other schemes are not
 * caught.
 */
#include "urlrecorder.h"

#include <QDesktopServices>

namespace {
const char *const schemes[] = {"http", "https", "file", "ftp", "mailto", "javascript", "data", "about"};
}

UrlRecorder *UrlRecorder::instance()
{
    // Created on first use and not deleted here, so the handlers stay registered until the process
    // ends.
    static UrlRecorder *recorder = new UrlRecorder;
    return recorder;
}

UrlRecorder::UrlRecorder()
{
    // Qt calls the handler by this name, so open() has to remain a slot that takes a QUrl.
    for (const char *scheme : schemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

UrlRecorder::~UrlRecorder()
{
    for (const char *scheme : schemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void UrlRecorder::clear()
{
    m_opened.clear();
    emit openedChanged();
}

void UrlRecorder::open(const QUrl &url)
{
    m_opened.append(url.toString());
    emit openedChanged();
}
