#pragma once

#include <QObject>
#include <QStringList>

// The store browser's own back and forward history. Moves made through it are marked by the
// query item "oper" ("back"/"forward") so that the navigation they cause is not recorded again.
class WebCache : public QObject
{
    Q_OBJECT
public:
    explicit WebCache(QObject *parent = nullptr);

    void setCurrentIndex(int index);
    QString back();
    QString forward();
    void addUrl(const QString &url);

    // The "oper" item of the latest navigation, set by the browser before every addUrl.
    void setOper(const QString &oper) { m_oper = oper; }
    QString oper() const { return m_oper; }

    int currentIndex() const { return m_index; }
    QStringList urls() const { return m_urls; }
    bool canGoBack() const { return m_canGoBack; }
    bool canGoForward() const { return m_canGoForward; }

    // The address with the history move marked in its query, leaving path and fragment as
    // they are.
    static QString withOper(const QString &url, const QString &oper);

signals:
    void enableBackChanged(bool enable);
    void enableForwardChanged(bool enable);

private:
    int m_index = -1;
    QStringList m_urls;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    QString m_oper;
};
