#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

// Takes every address a document hands to the desktop (Qt.openUrlExternally) for the usual
// schemes, so no test ever starts a browser or a file manager; the addresses are kept in order.
class UrlRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList opened READ opened NOTIFY openedChanged)
public:
    static UrlRecorder *instance();
    ~UrlRecorder() override;

    QStringList opened() const { return m_opened; }
    Q_INVOKABLE void clear();

public slots:
    void open(const QUrl &url);

signals:
    void openedChanged();

private:
    UrlRecorder();
    QStringList m_opened;
};
