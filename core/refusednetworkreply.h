#pragma once

#include <QNetworkReply>

// The reply to a request the network policy does not let out: it finishes with the error at
// once (after the caller has connected to it), carrying nothing.
class RefusedNetworkReply : public QNetworkReply
{
    Q_OBJECT
public:
    RefusedNetworkReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, NetworkError error,
                        const QString &why, QObject *parent = nullptr);

    void abort() override;
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};
