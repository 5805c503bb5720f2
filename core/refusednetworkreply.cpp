/*
 * Gives a caller a failed reply without any network traffic: the constructor fills in the request
 * and the error, and a queued call then announces the outcome unless abort() has finished the
 * reply first.
 */
#include "refusednetworkreply.h"

#include <QTimer>

RefusedNetworkReply::RefusedNetworkReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
                                         NetworkError error, const QString &why, QObject *parent)
    : QNetworkReply(parent)
{
    setOperation(operation);
    setRequest(request);
    setUrl(request.url());
    setError(error, why);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QTimer::singleShot(0, this, [this] {
        // abort() may have run before the event loop got here, and finished() must not be emitted
        // twice.
        if (isFinished())
            return;
        setFinished(true);
        emit errorOccurred(this->error());
        emit finished();
    });
}

void RefusedNetworkReply::abort()
{
    if (isFinished())
        return;
    setFinished(true);
    emit finished();
}
