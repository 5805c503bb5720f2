/*
 * Serves one client socket of a local HTTP store, turning raw bytes into requests and streaming
 * each answer back, with faults such as stalls, cuts, redirects and missing lengths chosen by the
 * request's query. Incoming bytes gather in m_in; processInput takes a request off only while the
 * state is Idle, so pipelined requests wait their turn. handle may park the request as Waiting
 * (hang, hold, delay) before answer builds the response, settles the byte window [m_pos, m_end)
 * and sends the head. From then on sendMore is driven by the socket's bytesWritten signal and, for
 * throttled answers, by a timer. endResponse either returns the state to Idle or closes the
 * connection.
 */
#include "storeconnection.h"

#include "localstoreserver.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {
// Checked only while the blank line that ends the headers has not arrived, so it bounds how much
// an unfinished head can pile up in m_in.
constexpr qsizetype MaxHeaderBytes = 64 * 1024;
constexpr qint64 MaxBodyBytes = 16 * 1024 * 1024;
constexpr qint64 ChunkBytes = 512 * 1024;
// sendMore stops queueing once this much is unsent. With pieces of at most 512 KiB, the socket's
// buffer stays below 2.5 MiB however large the body is.
constexpr qint64 HighWater = 2 * 1024 * 1024;
constexpr qint64 MaxGzipBytes = 64 * 1024 * 1024;

struct ByteRange
{
    // Both ends are offsets into the full body, and they mean something only when parseRange
    // returns Satisfiable. The defaults describe an empty range.
    qint64 first = 0;
    qint64 last = -1; // inclusive
};

// None leads to a normal 200 with the whole body, Satisfiable to a 206 and Unsatisfiable to a 416.
enum class RangeResult {
    None,
    Satisfiable,
    Unsatisfiable
};

// One "bytes=a-b", "bytes=a-" or "bytes=-n"; the unit is compared without case. Anything
// else (several ranges, nonsense) is ignored and the whole body is sent, as servers do.
RangeResult parseRange(const QByteArray &header, qint64 size, ByteRange *range)
{
    const QByteArray value = header.trimmed();
    const int eq = value.indexOf('=');
    if (eq < 0 || value.left(eq).trimmed().toLower() != "bytes")
        return RangeResult::None;
    const QByteArray rangeText = value.mid(eq + 1).trimmed();
    if (rangeText.contains(','))
        return RangeResult::None;
    const int dash = rangeText.indexOf('-');
    if (dash < 0)
        return RangeResult::None;
    const QByteArray a = rangeText.left(dash).trimmed();
    const QByteArray b = rangeText.mid(dash + 1).trimmed();
    bool ok = true;
    // Suffix form: the last n bytes. For size 1000, "bytes=-200" gives 800 to 999, and
    // "bytes=-5000" is clamped to 0 to 999. "bytes=-0" is a valid number that selects nothing,
    // hence Unsatisfiable, while a bare "bytes=-" does not parse and is ignored.
    if (a.isEmpty()) {
        const qint64 suffix = b.toLongLong(&ok);
        if (!ok || suffix <= 0)
            return ok ? RangeResult::Unsatisfiable : RangeResult::None;
        range->first = qMax<qint64>(0, size - suffix);
        range->last = size - 1;
        return size > 0 ? RangeResult::Satisfiable : RangeResult::Unsatisfiable;
    }
    range->first = a.toLongLong(&ok);
    if (!ok || range->first < 0)
        return RangeResult::None;
    // An open end runs to the last byte, and an end past the body is clamped: for size 1000,
    // "bytes=900-2000" becomes 900 to 999. A reversed range such as "bytes=5-2" is ignored rather
    // than refused.
    range->last = size - 1;
    if (!b.isEmpty()) {
        const qint64 last = b.toLongLong(&ok);
        if (!ok || last < range->first)
            return RangeResult::None;
        range->last = qMin(last, size - 1);
    }
    // A start at or after the end has nothing to send. This also catches each start in an empty
    // body, where size is 0.
    if (range->first >= size)
        return RangeResult::Unsatisfiable;
    return RangeResult::Satisfiable;
}

// Compresses in a single deflate call, so the output buffer must be large enough up front. Returns
// an empty array when zlib fails.
QByteArray gzip(const QByteArray &data)
{
    z_stream zs = {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of the zlib
    // ones.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))) + 32, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    // zlib counts input in a uInt, so the data must fit 32 bits; answer keeps to that by
    // compressing at most MaxGzipBytes.
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    // Only Z_STREAM_END means that all input was consumed and the trailer written; any other code
    // would leave a truncated stream.
    return rc == Z_STREAM_END ? out : QByteArray();
}

// A missing value and one that is not a number both give the fallback.
int queryInt(const StoreRequest &request, const char *key, int fallback = 0)
{
    bool ok = false;
    const int value = request.queryValue(QLatin1String(key)).toInt(&ok);
    return ok ? value : fallback;
}

// Flags are numeric: "hang=1" is set, while "hang=0" and "hang=yes" are not, since text that does
// not parse counts as 0.
bool queryFlag(const StoreRequest &request, const char *key)
{
    return queryInt(request, key) != 0;
}

QByteArray responseHeader(const StoreResponse &response, const QByteArray &name)
{
    for (const auto &h : response.headers) {
        // Response headers keep the case they were added with, unlike request headers, which are
        // stored in lower case.
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// No If-Range, or one that names this content (its strong ETag or its exact date): the
// range may be sent. Otherwise the client's bytes are of another version: all of it goes.
bool ifRangeHolds(const StoreRequest &request, const StoreResponse &response)
{
    if (!request.hasHeader("if-range"))
        return true;
    const QByteArray validator = request.header("if-range");
    // A weak ETag does not promise identical bytes, so it cannot vouch for joining a range to what
    // the client already has.
    if (validator.startsWith("W/"))
        return false;
    return validator == responseHeader(response, "ETag") || validator == responseHeader(response, "Last-Modified");
}

// The response's own bytes followed by spaces up to size: a well-formed document (XML, PNG)
// that goes on far past what a client should read.
StoreResponse padded(const StoreResponse &response, qint64 size)
{
    QByteArray head = response.body;
    if (response.source) {
        // At most MaxBodyBytes of a sourced body are kept, because these bytes stay in memory as
        // long as the padded response does. If the source fails, the body is spaces alone.
        head.resize(qMin<qint64>(response.size, MaxBodyBytes));
        if (!response.source(head.data(), 0, head.size()))
            head.clear();
    }
    StoreResponse out = response;
    out.body.clear();
    // With ranges off, answer ignores a Range header and skips applyVersion for padded bodies.
    out.acceptRanges = false;
    out.size = qMax<qint64>(size, head.size());
    // The bytes are captured by value because the source is called long after this function has
    // returned.
    out.source = [head](char *to, qint64 offset, qint64 len) {
        // The part of the request that falls within the real bytes. With 100 real bytes, offset 80
        // and len 50, own is 20 and 30 spaces follow; at offset 200 the difference is negative and
        // is clamped to 0.
        const qint64 own = qBound<qint64>(0, head.size() - offset, len);
        if (own > 0)
            memcpy(to, head.constData() + offset, size_t(own));
        std::fill(to + own, to + len, ' ');
        return true;
    };
    return out;
}
}

StoreConnection::StoreConnection(QTcpSocket *socket, LocalStoreServer *server)
    : QObject(server)
    , m_socket(socket)
    , m_server(server)
{
    // The socket belongs to the connection, and the connection deletes itself once the socket
    // disconnects, so both go together. The server as parent covers connections still open when it
    // is destroyed.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &StoreConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &StoreConnection::sendMore);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

void StoreConnection::onReadyRead()
{
    // Bytes are collected in every state; those that arrive during an answer stay in m_in until
    // the state is Idle again.
    m_in.append(m_socket->readAll());
    processInput();
}

void StoreConnection::processInput()
{
    // A small answer can be finished inside handle, leaving the state Idle, so the loop goes
    // straight on to the next buffered request.
    while (m_state == State::Idle) {
        StoreRequest request;
        bool bad = false;
        if (!takeRequest(&request, &bad)) {
            if (bad)
                fail(400);
            return;
        }
        handle(request);
    }
}

// Returns false with bad unset when more bytes are needed. Nothing is removed from m_in until the
// whole request has arrived, so a later call parses it again from the start.
bool StoreConnection::takeRequest(StoreRequest *request, bool *bad)
{
    const qsizetype headEnd = m_in.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        *bad = m_in.size() > MaxHeaderBytes;
        return false;
    }
    const QList<QByteArray> lines = m_in.left(headEnd).split('\n');
    // Lines are split at the line feed, and trimming removes the carriage return. Exactly three
    // parts are required, so doubled spaces or an absolute URL as target end in a 400.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(1).startsWith('/')) {
        *bad = true;
        return false;
    }
    request->method = requestLine.at(0).toUpper();
    request->target = requestLine.at(1);
    // HTTP/1.0 closes by default and later versions keep the connection open; a Connection header
    // further down overrides either.
    m_closeAfter = requestLine.at(2) == "HTTP/1.0";
    qint64 contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request->headers.append(qMakePair(name, value));
        if (name == "content-length")
            contentLength = value.toLongLong();
        else if (name == "connection")
            m_closeAfter = value.toLower() == "close";
    }
    if (contentLength < 0 || contentLength > MaxBodyBytes) {
        *bad = true;
        return false;
    }
    // The 4 is the blank line's "\r\n\r\n". An incomplete body is not an error, only a reason to
    // wait.
    if (m_in.size() < headEnd + 4 + contentLength)
        return false;
    request->body = m_in.mid(headEnd + 4, contentLength);
    m_in.remove(0, headEnd + 4 + contentLength);

    // The scheme and host give QUrl an absolute URL, so a target that starts with "//" is still
    // read as a path and not as a host.
    const QUrl url = QUrl::fromEncoded(QByteArray("http://localhost") + request->target);
    request->path = url.path(QUrl::FullyDecoded);
    // The query stays encoded while it is split into items, so an encoded "&" inside a value does
    // not separate two items; queryValue decodes afterwards.
    request->query = QUrlQuery(url.query(QUrl::FullyEncoded));
    return true;
}

// Logs the request as received, then works on the copy that withMisbehaviour returns. The stalls
// are tried in order: hang, hold, delay.
void StoreConnection::handle(const StoreRequest &received)
{
    m_server->logRequest(received);
    m_request = m_server->withMisbehaviour(received);
    // Leaving Idle here keeps processInput from starting another request while this one is parked.
    m_state = State::Waiting;
    const StoreRequest &request = m_request;
    const bool head = request.method == "HEAD";

    if (queryFlag(request, "hang") || (head && queryFlag(request, "headhang")))
        return; // the connection stays open and silent until the client gives up

    m_holdId = request.queryValue(QStringLiteral("hold"));
    if (m_holdId.isEmpty() && head)
        m_holdId = request.queryValue(QStringLiteral("headhold"));
    if (m_holdId.isEmpty() && request.method == "GET")
        m_holdId = request.queryValue(QStringLiteral("gethold"));
    if (!m_holdId.isEmpty() && !m_server->isReleased(m_holdId)) {
        // The state and m_holdId are already set, so a listener that calls release from its slot
        // finds the request waiting.
        emit m_server->requestHeld(m_holdId);
        return;
    }
    m_holdId.clear();

    const int delay = queryInt(request, "delay");
    if (delay > 0) {
        // The connection is the timer's context object, so no answer is attempted if the client
        // leaves and the connection is deleted first.
        QTimer::singleShot(delay, this, &StoreConnection::answer);
        return;
    }
    answer();
}

// Does nothing unless this connection is parked on that very id. It goes directly to answer, so a
// delay on the same request is not applied.
void StoreConnection::release(const QString &holdId)
{
    if (m_state == State::Waiting && !m_holdId.isEmpty() && m_holdId == holdId) {
        m_holdId.clear();
        answer();
    }
}

// Builds the response in a fixed order: redirect, endpoint or forced status, padding, version,
// range, gzip, then head and body. Later steps depend on the size and headers left by earlier
// ones.
void StoreConnection::answer()
{
    const StoreRequest &request = m_request;
    const bool head = request.method == "HEAD";

    const int redirects = queryInt(request, "redirect");
    const QUrl movedTo(request.queryValue(QStringLiteral("movedto")));
    if (redirects > 0 || movedTo.isValid()) {
        QUrl location = movedTo;
        // Each hop counts down: redirect=2 leads to the same path with redirect=1, then to one
        // without the key. Other query items survive, so a movedto is followed after the last
        // counted hop.
        if (redirects > 0) {
            QUrlQuery query = request.query;
            query.removeAllQueryItems(QStringLiteral("redirect"));
            if (redirects > 1)
                query.addQueryItem(QStringLiteral("redirect"), QString::number(redirects - 1));
            location = m_server->baseUrl();
            location.setPath(request.path);
            location.setQuery(query);
        }
        StoreResponse moved = LocalStoreServer::errorPage(redirects > 0 ? 302 : 307);
        moved.addHeader("Location", location.toEncoded());
        m_response = moved;
        m_dropAfter = -1;
        m_rate = 0;
        m_pos = 0;
        // A HEAD answer announces the body's length but sends no body bytes.
        m_end = head ? 0 : moved.body.size();
        sendHead(moved, moved.body.size(), true);
        sendMore();
        return;
    }

    StoreResponse response = m_server->respond(request);
    const int forced = queryInt(request, head ? "headstatus" : "status");
    if (forced >= 100)
        response = LocalStoreServer::errorPage(forced);
    const bool endless = queryFlag(request, "endless");
    const qint64 oversize = request.queryValue(QStringLiteral("oversize")).toLongLong();
    // Half the maximum is endless in practice and leaves room for adding to offsets without
    // overflow.
    if (endless)
        response = padded(response, std::numeric_limits<qint64>::max() / 2);
    else if (oversize > 0)
        response = padded(response, oversize);

    // Must come before the size and If-Range are looked at, since it is handed the response to
    // change.
    if (response.status == 200 && response.acceptRanges)
        m_server->applyVersion(request, &response);

    qint64 size = response.bodySize();
    qint64 first = 0;
    qint64 end = size;
    const QByteArray rangeHeader = request.header("range");
    // norange makes the server act as if it knew no ranges; noifrange serves the range even when
    // the client's validator does not match.
    if (response.status == 200 && response.acceptRanges && !rangeHeader.isEmpty() && !queryFlag(request, "norange")
        && (queryFlag(request, "noifrange") || ifRangeHolds(request, response))) {
        ByteRange range;
        switch (parseRange(rangeHeader, size, &range)) {
        case RangeResult::None:
            break;
        case RangeResult::Unsatisfiable: {
            StoreResponse refused = LocalStoreServer::errorPage(416);
            refused.addHeader("Content-Range", "bytes */" + QByteArray::number(size));
            response = refused;
            size = end = response.body.size();
            break;
        }
        // For "bytes=100-199" of 1000 bytes, the header reads "bytes 100-199/1000", first is 100
        // and end is 200, which is exclusive, so the length is 100.
        case RangeResult::Satisfiable:
            response.status = 206;
            response.addHeader("Content-Range",
                               "bytes " + QByteArray::number(range.first) + '-' + QByteArray::number(range.last) + '/'
                                   + QByteArray::number(size));
            first = range.first;
            end = range.last + 1;
            break;
        }
    }
    if (response.acceptRanges && !queryFlag(request, "norange"))
        response.addHeader("Accept-Ranges", "bytes");

    // Compression applies to the selected range and needs it whole in memory, hence the size cap.
    // HEAD goes through it too, so its Content-Length is the compressed size that GET reports.
    if (queryFlag(request, "gzip") && request.header("accept-encoding").toLower().contains("gzip")
        && end - first <= MaxGzipBytes) {
        QByteArray plain(end - first, Qt::Uninitialized);
        if (!response.source || response.source(plain.data(), first, end - first)) {
            if (!response.source)
                plain = response.body.mid(first, end - first);
            const QByteArray packed = gzip(plain);
            // sendMore prefers the source over the body, so it has to be cleared for the packed
            // bytes to be sent.
            response.source = nullptr;
            response.body = packed;
            response.addHeader("Content-Encoding", "gzip");
            first = 0;
            end = packed.size();
        }
    }

    // Without a Content-Length the client can tell the end of the body only by the connection
    // closing.
    const bool withLength = !endless && !queryFlag(request, "nolength");
    if (!withLength)
        m_closeAfter = true;
    m_response = response;
    // For HEAD the window starts at its end, so sendMore finishes at once while the head still
    // carries the real length.
    m_pos = head ? end : first;
    m_end = end;
    m_dropAfter = head ? -1 : queryInt(request, "drop", -1);
    m_rate = head ? 0 : queryInt(request, "rate");
    m_budget = 0;
    sendHead(response, end - first, withLength);
    // The first share is granted at once and each tick adds another. With rate=1000 and
    // interval=200, a 2500-byte body goes out as 1000 bytes now, 1000 after 200 ms and 500 after
    // 400 ms.
    if (m_rate > 0) {
        if (!m_rateTimer) {
            m_rateTimer = new QTimer(this);
            connect(m_rateTimer, &QTimer::timeout, this, [this] {
                m_budget += m_rate;
                sendMore();
            });
        }
        m_rateTimer->start(qMax(1, queryInt(request, "interval", 100)));
        m_budget = m_rate;
    }
    sendMore();
}

void StoreConnection::sendHead(const StoreResponse &response, qint64 contentLength, bool withLength)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + LocalStoreServer::reasonPhrase(response.status) + "\r\n";
    head += "Server: quillon-localstore\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    if (withLength)
        head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    for (const auto &h : response.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += m_closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    // sendMore does nothing in other states, so this has to be set before the body can flow.
    m_state = State::Sending;
    m_socket->write(head);
}

// Queues as much as the high-water mark, the drop limit and the rate budget allow, then returns;
// the next bytesWritten or timer tick resumes at m_pos.
void StoreConnection::sendMore()
{
    if (m_state != State::Sending)
        return;
    while (m_pos < m_end && m_socket->bytesToWrite() < HighWater) {
        qint64 n = qMin(ChunkBytes, m_end - m_pos);
        if (m_dropAfter >= 0)
            n = qMin(n, m_dropAfter);
        if (m_rate > 0)
            n = qMin(n, m_budget);
        // The budget for this interval or the drop allowance is used up. With drop=0 this happens
        // before the first body byte, so only the head is sent.
        if (n <= 0)
            break;
        if (m_response.source) {
            m_chunk.resize(n);
            if (!m_response.source(m_chunk.data(), m_pos, n)) {
                // The head has already gone out, so a read failure can no longer become an error
                // status; aborting shows the client that the body is incomplete.
                m_socket->abort();
                return;
            }
            m_socket->write(m_chunk.constData(), n);
        } else {
            m_socket->write(m_response.body.constData() + m_pos, n);
        }
        m_pos += n;
        if (m_dropAfter >= 0)
            m_dropAfter -= n;
        if (m_rate > 0)
            m_budget -= n;
    }
    // Completion is tested first, so a drop value equal to or above the body's length never cuts
    // the connection.
    if (m_pos >= m_end) {
        endResponse();
    } else if (m_dropAfter == 0) {
        // Cut the connection mid-body: what was written still reaches the client first.
        m_state = State::Closing;
        if (m_rateTimer)
            m_rateTimer->stop();
        m_socket->disconnectFromHost();
    }
}

void StoreConnection::endResponse()
{
    if (m_rateTimer)
        m_rateTimer->stop();
    // Frees the body or source now instead of holding it while the connection idles.
    m_response = StoreResponse();
    if (m_closeAfter) {
        m_state = State::Closing;
        m_socket->disconnectFromHost();
        return;
    }
    m_state = State::Idle;
    // Buffered requests may bring no further readyRead, so parsing has to be started here. It is
    // queued because this can run deep inside processInput's own loop.
    if (!m_in.isEmpty())
        QTimer::singleShot(0, this, &StoreConnection::processInput);
}

// After a malformed request the start of the next one in m_in is unknown, so the connection closes
// once the error page is sent.
void StoreConnection::fail(int status)
{
    m_closeAfter = true;
    m_response = LocalStoreServer::errorPage(status);
    m_pos = 0;
    m_end = m_response.body.size();
    sendHead(m_response, m_end, true);
    sendMore();
}
