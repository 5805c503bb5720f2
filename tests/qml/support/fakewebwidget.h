/*
 * Logs what the views ask of the browser without loading a page. Navigation calls leave progress,
 * enableForward, enableBackward and curCategory as they were, so a test has to write those
 * properties itself to show the views a loading page or a usable back button.
 */
#pragma once

#include "calllog.h"

#include <QObject>
#include <QUrl>

// Stands in for the store browser ("webWidget"): records navigation; tests set its state.
class FakeWebWidget : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int progress MEMBER m_progress NOTIFY progressChanged)
    Q_PROPERTY(bool enableForward MEMBER m_enableForward NOTIFY enableForwardChanged)
    Q_PROPERTY(bool enableBackward MEMBER m_enableBackward NOTIFY enableBackwardChanged)
    Q_PROPERTY(QString curCategory MEMBER m_curCategory NOTIFY curCategoryChanged)
public:
    FakeWebWidget(CallLog *log, QObject *parent = nullptr)
        : QObject(parent)
        , m_log(log)
    {
    }

    Q_INVOKABLE void changeVisible(bool visible) { m_log->record(QStringLiteral("changeVisible"), {visible}); }
    Q_INVOKABLE void parseDownloadUrl(const QString &url) { m_log->record(QStringLiteral("parseDownloadUrl"), {url}); }
    // Does real work, since the views need a usable result: the text is encoded as UTF-8 and then
    // escaped, so "a b/c" becomes "a%20b%2Fc". The call is not logged.
    Q_INVOKABLE QString toPercentEncode(const QString &val) const
    {
        return QString::fromLatin1(QUrl::toPercentEncoding(val));
    }

public slots:
    void Navigate(const QString &urlStr) { m_log->record(QStringLiteral("Navigate"), {urlStr}); }
    void Refresh() { m_log->record(QStringLiteral("Refresh")); }
    void Stop() { m_log->record(QStringLiteral("Stop")); }
    void Backward() { m_log->record(QStringLiteral("Backward")); }
    void Forward() { m_log->record(QStringLiteral("Forward")); }
    void adjustTopMargin(int delta) { m_log->record(QStringLiteral("adjustTopMargin"), {delta}); }

signals:
    void progressChanged();
    void enableForwardChanged();
    void enableBackwardChanged();
    void curCategoryChanged();

private:
    CallLog *m_log;
    // Starts at 100, so a test that needs a page in progress has to write a lower value.
    int m_progress = 100;
    bool m_enableForward = false;
    bool m_enableBackward = false;
    QString m_curCategory;
};
