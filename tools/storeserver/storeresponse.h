#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>

// What an endpoint of the local store answers. The body is either held whole or produced on
// demand by a source (large packages are never held in memory). Ranges, HEAD and the
// requested misbehaviours are applied by the server, not by the endpoint.
struct StoreResponse
{
    // Fills len bytes of the body starting at offset; false when the content cannot be read.
    using Source = std::function<bool(char *to, qint64 offset, qint64 len)>;

    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Source source; // when set, the body is size bytes read from it
    qint64 size = 0;
    bool acceptRanges = false;

    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append(qMakePair(name, value)); }
    qint64 bodySize() const { return source ? size : body.size(); }

    static StoreResponse text(int status, const QByteArray &contentType, const QByteArray &body)
    {
        StoreResponse r;
        r.status = status;
        r.contentType = contentType;
        r.body = body;
        return r;
    }
    static StoreResponse content(const QByteArray &contentType, qint64 size, Source source)
    {
        StoreResponse r;
        r.contentType = contentType;
        r.size = size;
        r.source = std::move(source);
        r.acceptRanges = true;
        return r;
    }
};
