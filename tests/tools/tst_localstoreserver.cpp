/*
 * Checks LocalStoreServer by talking real HTTP to it over loopback sockets and comparing status,
 * headers and body bytes with expected values. init() starts a new server for each test function
 * and data row, so the request log and routes begin fresh each time. One-shot requests go through
 * fetch(), which parses what exchange() collects until the connection closes; tests that keep a
 * connection open or stop reading early drive their own QTcpSocket. Expected file content comes
 * from PackageBytes with the seed given in the request's query, so the two must be changed
 * together. Client and server share one thread, so waiting has to keep events running.
 */
#include "localstoreserver.h"
#include "packagebytes.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Reply
{
    // Stays 0 when the head never arrived in full, so a status comparison then fails by itself.
    int status = 0;
    // A header sent twice keeps its last value, because insert() replaces.
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    // Also true when there is no Content-Length to check against. An answer to HEAD that announces
    // a size counts as incomplete, since its body is empty.
    bool complete = false;
};

// Sends one raw request with "Connection: close" and reads the answer until the server closes.
// The server lives on this thread, so the client waits in an event loop, never blocking.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    QByteArray raw;
    QEventLoop loop;
    // The request can be written from this slot because the lambdas run on this thread while
    // loop.exec() below is spinning.
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    // Caps the wait at ten seconds. A server that keeps the connection open then yields whatever
    // has arrived instead of hanging the test.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    // Picks up bytes still buffered in the socket when the loop ended.
    return raw + socket.readAll();
}

// The target is put on the request line as it stands, so callers percent-encode it themselves.
// Each line in extraHeaders must end with CRLF, because the blank line that closes the head
// follows directly.
Reply fetch(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &extraHeaders = {})
{
    // "Connection: close" is what ends exchange(): on a kept-alive connection it would sit out its
    // whole time limit.
    const QByteArray raw = exchange(
        port, method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n");
    Reply reply;
    const int headEnd = raw.indexOf("\r\n\r\n");
    // Without a complete head nothing is parsed; the caller gets status 0 and complete false.
    if (headEnd < 0)
        return reply;
    // Splitting at LF leaves a CR at the end of each line but the last; trimmed() removes it from
    // the header values below. In "HTTP/1.1 206 ..." the second word gives the status, and a
    // missing or non-numeric one gives 0.
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        // The first colon ends the name, so a value with colons of its own, such as a Location
        // URL, stays whole.
        const int colon = lines[i].indexOf(':');
        reply.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Skips the four bytes of the blank line. The rest is kept exactly as received, with no
    // content decoding, so a gzip body stays packed.
    reply.body = raw.mid(headEnd + 4);
    reply.complete = !reply.headers.contains("content-length")
        || reply.headers.value("content-length").toLongLong() == reply.body.size();
    return reply;
}
}

// Qt Test runs each private slot as a test, with init() before and cleanup() after it. A slot
// ending in _data fills the table for the slot of the same name, which then runs once per row.
class TestLocalStoreServer : public QObject
{
    Q_OBJECT
    LocalStoreServer *server = nullptr;

private slots:
    // The port is not fixed here, so tests must ask server->port() for it after listen() has
    // succeeded.
    void init()
    {
        server = new LocalStoreServer;
        QVERIFY(server->listen());
        QVERIFY(server->port() != 0);
    }
    void cleanup() { delete server; }

    void listensOnLoopbackOnly()
    {
        // The wildcard address and one outside loopback must both be refused. A refused listen()
        // leaves the object idle and usable: the same one then starts on a second loopback address
        // and reports that host in its base URL.
        LocalStoreServer other;
        QVERIFY(!other.listen(QHostAddress::AnyIPv4));
        QVERIFY(!other.listen(QHostAddress(QStringLiteral("192.0.2.1"))));
        QVERIFY(!other.isListening());
        QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        QCOMPARE(other.baseUrl().host(), QStringLiteral("127.0.0.2"));
    }

    void ranges_data()
    {
        // The rows assume a file of 1000 bytes, so 999 is the last valid offset. A length of -1
        // marks a row whose body is an error page rather than file content.
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("none") << QByteArray() << 200 << qint64(0) << qint64(1000) << QByteArray();
        QTest::newRow("closed") << QByteArray("bytes=10-19") << 206 << qint64(10) << qint64(10)
                                << QByteArray("bytes 10-19/1000");
        // The end is cut from 1000 to 999, which makes the range cover the whole file. The answer
        // is still 206, because a valid range was asked for.
        QTest::newRow("unit in any case, end past the size")
            << QByteArray("Bytes=0-1000") << 206 << qint64(0) << qint64(1000) << QByteArray("bytes 0-999/1000");
        QTest::newRow("open end") << QByteArray("bytes=990-") << 206 << qint64(990) << qint64(10)
                                  << QByteArray("bytes 990-999/1000");
        // A suffix counts from the end: the last 5 of 1000 bytes start at 995.
        QTest::newRow("suffix") << QByteArray("bytes=-5") << 206 << qint64(995) << qint64(5)
                                << QByteArray("bytes 995-999/1000");
        // Offset 1000 is one past the last byte, so no part of the range exists. The 416 answer
        // gives the size in Content-Range in place of a range.
        QTest::newRow("at the end") << QByteArray("Bytes=1000-1000") << 416 << qint64(0) << qint64(-1)
                                    << QByteArray("bytes */1000");
        // A Range header the server ignores gets the whole file with 200 and no Content-Range, as
        // if it had not been sent.
        QTest::newRow("several ranges are ignored")
            << QByteArray("bytes=0-1,5-6") << 200 << qint64(0) << qint64(1000) << QByteArray();
        QTest::newRow("other unit is ignored")
            << QByteArray("items=0-1") << 200 << qint64(0) << qint64(1000) << QByteArray();
    }
    void ranges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, length);
        QFETCH(QByteArray, contentRange);
        // An empty range sends no Range line at all, rather than a header with an empty value.
        const Reply reply = fetch(server->port(), "GET", "/file/a.ipa?size=1000&seed=9",
                                  range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n");
        QCOMPARE(reply.status, status);
        QVERIFY(reply.complete);
        // A missing header reads as an empty value, so rows with an empty contentRange also check
        // that none was sent.
        QCOMPARE(reply.headers.value("content-range"), contentRange);
        if (length >= 0)
            QCOMPARE(reply.body, PackageBytes::bytes(first, length, 9));
        else
            QVERIFY(!reply.body.isEmpty()); // an error page
        // Holds because the server is new for each row; one shared between rows would have logged
        // the earlier requests too. The logged value must keep the case it was sent in, such as
        // "Bytes=".
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().first().header("range"), range);
    }

    void headGivesTheSize()
    {
        // The size is announced without any of the content being sent, so reply.complete is false
        // here and is not checked.
        const Reply reply = fetch(server->port(), "HEAD", "/file/a.ipa?size=123456789");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-length"), QByteArray("123456789"));
        QCOMPARE(reply.headers.value("accept-ranges"), QByteArray("bytes"));
        QVERIFY(reply.body.isEmpty());
    }

    void misbehaviours_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("bodySize"); // -1: an error page
        // Empty means the header must be absent when bodySize is 0 or more. For an error page (-1)
        // an empty value leaves the length unchecked.
        QTest::addColumn<QByteArray>("lengthHeader");
        QTest::newRow("norange") << QByteArray("GET") << QByteArray("norange=1") << QByteArray("Range: bytes=5-\r\n")
                                 << 200 << qint64(1000) << QByteArray("1000");
        QTest::newRow("nolength") << QByteArray("GET") << QByteArray("nolength=1") << QByteArray() << 200
                                  << qint64(1000) << QByteArray();
        // A HEAD answer has no body either way, so this row shows that the length is withheld
        // there too.
        QTest::newRow("nolength HEAD") << QByteArray("HEAD") << QByteArray("nolength=1") << QByteArray() << 200
                                       << qint64(0) << QByteArray();
        QTest::newRow("status") << QByteArray("GET") << QByteArray("status=500") << QByteArray() << 500 << qint64(-1)
                                << QByteArray();
        // status=500 affects the GET above but not HEAD, which still announces 1000 bytes;
        // headstatus in the next row is the counterpart for HEAD.
        QTest::newRow("status spares HEAD")
            << QByteArray("HEAD") << QByteArray("status=500") << QByteArray() << 200 << qint64(0) << QByteArray("1000");
        QTest::newRow("headstatus") << QByteArray("HEAD") << QByteArray("headstatus=404") << QByteArray() << 404
                                    << qint64(-1) << QByteArray();
        // Announces 1000 bytes but closes after 300. fetch() still returns, because the close ends
        // the exchange.
        QTest::newRow("drop") << QByteArray("GET") << QByteArray("drop=300") << QByteArray() << 200 << qint64(300)
                              << QByteArray("1000");
        QTest::newRow("trickle") << QByteArray("GET") << QByteArray("rate=300&interval=10") << QByteArray() << 200
                                 << qint64(1000) << QByteArray("1000");
        QTest::newRow("redirect") << QByteArray("GET") << QByteArray("redirect=2") << QByteArray() << 302 << qint64(-1)
                                  << QByteArray();
        // The target URL is percent-encoded so that its own "?" and "=" do not get mixed up with
        // the outer query; Location must carry it decoded.
        QTest::newRow("moved to another host")
            << QByteArray("POST") << QByteArray("movedto=http%3A%2F%2F127.0.0.2%3A9%2Fx%3Fa%3D1") << QByteArray() << 307
            << qint64(-1) << QByteArray();
    }
    void misbehaviours()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(qint64, bodySize);
        QFETCH(QByteArray, lengthHeader);
        const Reply reply = fetch(server->port(), method, "/file/a.ipa?size=1000&seed=1&" + query, headers);
        QCOMPARE(reply.status, status);
        // For HEAD rows with bodySize 0 this compares with zero bytes, so it checks that the body
        // is empty.
        if (bodySize >= 0)
            QCOMPARE(reply.body, PackageBytes::bytes(0, bodySize, 1));
        if (!lengthHeader.isEmpty() || bodySize >= 0)
            QCOMPARE(reply.headers.value("content-length"), lengthHeader);
        // Reached by the headstatus row alone: HEAD announces the error page's length but must not
        // send the page.
        if (status == 404 && method == "HEAD") {
            QVERIFY(reply.headers.value("content-length").toInt() > 0); // an error page's length
            QVERIFY(reply.body.isEmpty());
        }
        // The count goes down by one per hop, from redirect=2 to redirect=1, and the other query
        // values are kept.
        if (status == 302)
            QCOMPARE(reply.headers.value("location"),
                     server->url(QStringLiteral("/file/a.ipa?size=1000&seed=1&redirect=1")).toEncoded());
        if (status == 307)
            QCOMPARE(reply.headers.value("location"), QByteArray("http://127.0.0.2:9/x?a=1"));
    }

    // Answers far longer than the endpoint's own: its bytes first, then spaces, sent as the
    // client reads them. The client here stops reading once it has seen enough.
    void oversizedAnswers_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("lengthHeader");
        // 1.5 GiB is 1610612736 bytes, below 2^32 but above the largest signed 32-bit value,
        // 2147483647, only if doubled; the client reads just a small part of it.
        QTest::newRow("1.5 GiB announced") << QByteArray("oversize=1610612736") << QByteArray("1610612736");
        QTest::newRow("endless") << QByteArray("endless=1") << QByteArray();
    }
    void oversizedAnswers()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, lengthHeader);
        // The route's own body is 11 bytes long. The number 11 in the readyRead handler is that
        // length, so the two must change together.
        server->addRoute(QStringLiteral("/feed.xml"),
                         [](const StoreRequest &) { return StoreResponse::text(200, "text/xml", "<a>feed</a>"); });
        constexpr qint64 kEnough = 32 * 1024 * 1024;
        // fetch() does not fit here: it would collect the answer in memory until the server closed
        // or the time ran out.
        QTcpSocket socket;
        QByteArray head;
        qint64 bodyBytes = 0;
        QByteArray bodyStart;
        bool onlySpaces = true;
        QEventLoop loop;
        connect(&socket, &QTcpSocket::connected, [&] {
            socket.write("GET /feed.xml?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        });
        connect(&socket, &QTcpSocket::readyRead, [&] {
            QByteArray data = socket.readAll();
            // Until the blank line has been seen, all data goes to head, which may take several
            // reads. The read that completes it may also hold the first body bytes; these are cut
            // off and handled below as body.
            if (!head.endsWith("\r\n\r\n")) {
                head += data;
                const qsizetype end = head.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                data = head.mid(end + 4);
                head.truncate(end + 4);
            }
            if (bodyStart.size() < 11)
                bodyStart += data.left(11 - bodyStart.size());
            // bodyBytes still counts only earlier reads here, so it must be raised after this
            // loop. If the first read brought 4 body bytes, the next one starts checking at index
            // 7, which is body byte 11, the first after the route's own.
            for (qsizetype i = qMax<qint64>(0, 11 - bodyBytes); i < data.size() && onlySpaces; ++i)
                onlySpaces = data.at(i) == ' ';
            bodyBytes += data.size();
            if (bodyBytes >= kEnough)
                loop.quit();
        });
        connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        // On a stall the loop ends after 20 seconds, and the check below fails with the number of
        // bytes received.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        loop.exec();
        QVERIFY2(bodyBytes >= kEnough, qPrintable(QString::number(bodyBytes)));
        QCOMPARE(bodyStart, QByteArray("<a>feed</a>"));
        QVERIFY(onlySpaces);
        // The line breaks on both sides make the match cover the whole line, so a longer number
        // with the same beginning does not pass. head keeps the case as sent, unlike the names in
        // Reply.
        const QByteArray lengthLine = "\r\nContent-Length: " + lengthHeader + "\r\n";
        if (lengthHeader.isEmpty())
            QVERIFY(!head.contains("Content-Length"));
        else
            QVERIFY2(head.contains(lengthLine), head.constData());
    }

    // Content carries validators; a range is sent only under an If-Range that names this
    // content, as servers do.
    void ifRange_data()
    {
        // "weak" is a further keyword: ifRange() puts W/ before the real ETag.
        QTest::addColumn<QByteArray>("ifRange"); // "etag", "date", or the value itself
        QTest::addColumn<int>("status");
        QTest::newRow("no If-Range") << QByteArray() << 206;
        QTest::newRow("its ETag") << QByteArray("etag") << 206;
        QTest::newRow("its date") << QByteArray("date") << 206;
        QTest::newRow("another ETag") << QByteArray("\"0123-v1\"") << 200;
        // If-Range needs a strong match, so even the right tag in its weak form gets the whole
        // file.
        QTest::newRow("a weak ETag") << QByteArray("weak") << 200;
        QTest::newRow("another date") << QByteArray("Sun, 31 Dec 2023 08:00:00 GMT") << 200;
    }
    void ifRange()
    {
        QFETCH(QByteArray, ifRange);
        QFETCH(int, status);
        const QByteArray target = "/file/a.ipa?size=1000&seed=3";
        // The validators are not known in advance, so a HEAD fetches them before the If-Range
        // value can be built.
        const Reply head = fetch(server->port(), "HEAD", target);
        const QByteArray etag = head.headers.value("etag");
        const QByteArray date = head.headers.value("last-modified");
        // A leading quote also rules out a weak tag, which would start with W/.
        QVERIFY(etag.startsWith('"') && etag.endsWith('"'));
        QVERIFY(date.endsWith(" GMT"));
        QByteArray value = ifRange == "etag" ? etag : ifRange == "date" ? date : ifRange;
        if (ifRange == "weak")
            value = "W/" + etag;
        const QByteArray headers =
            "Range: bytes=100-\r\n" + (value.isEmpty() ? QByteArray() : "If-Range: " + value + "\r\n");
        const Reply reply = fetch(server->port(), "GET", target, headers);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.headers.value("etag"), etag);
        // From offset 100 to the end of 1000 bytes leaves 900; with 200 the range is dropped and
        // everything is sent.
        QCOMPARE(reply.body, status == 206 ? PackageBytes::bytes(100, 900, 3) : PackageBytes::bytes(0, 1000, 3));
    }

    // change=N: after N GETs the content is another version (same length, other bytes and
    // validators); an If-Range of the old one gets all of the new one, unless the server is
    // told to ignore If-Range.
    void changeBetweenRequests_data()
    {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<int>("status");
        // With change=1 the first GET sees the old content and the second GET the new, so the
        // order of requests in the test matters.
        QTest::newRow("honours If-Range") << QByteArray("change=1") << 200;
        QTest::newRow("ignores If-Range") << QByteArray("change=1&noifrange=1") << 206;
    }
    void changeBetweenRequests()
    {
        QFETCH(QByteArray, options);
        QFETCH(int, status);
        const QByteArray target = "/file/a.ipa?size=1000&seed=4&" + options;
        const QByteArray first = PackageBytes::bytes(0, 1000, 4);
        const QByteArray second = LocalStoreServer::changedBytes(first);
        // If both versions were equal, the body checks below could not tell which one was sent.
        QVERIFY(first != second);
        const Reply head = fetch(server->port(), "HEAD", target);
        const Reply old = fetch(server->port(), "GET", target, "Range: bytes=0-99\r\n");
        QCOMPARE(old.body, first.left(100));
        QCOMPARE(old.headers.value("etag"), head.headers.value("etag")); // HEAD does not count

        const Reply resumed = fetch(server->port(), "GET", target,
                                    "Range: bytes=100-\r\nIf-Range: " + old.headers.value("etag") + "\r\n");
        QCOMPARE(resumed.status, status);
        QVERIFY(resumed.headers.value("etag") != old.headers.value("etag"));
        QVERIFY(resumed.headers.value("last-modified") != old.headers.value("last-modified"));
        // With 206 the client gets bytes 100 to 999 of the new version after 0 to 99 of the old, a
        // mix that the changed ETag reveals.
        QCOMPARE(resumed.body, status == 200 ? second : second.mid(100));
        const Reply headAfter = fetch(server->port(), "HEAD", target);
        QCOMPARE(headAfter.headers.value("etag"), resumed.headers.value("etag"));
        // The length is the same in both versions, so comparing sizes would not show the change.
        QCOMPARE(headAfter.headers.value("content-length"), QByteArray("1000"));
    }

    void gzipOnlyWhenAccepted()
    {
        server->addRoute(QStringLiteral("/text"), [](const StoreRequest &) {
            return StoreResponse::text(200, "text/plain", QByteArray(5000, 'a'));
        });
        // gzip=1 merely permits packing; the client must also list gzip in Accept-Encoding.
        const Reply plain = fetch(server->port(), "GET", "/text?gzip=1", "Accept-Encoding: identity\r\n");
        QCOMPARE(plain.body, QByteArray(5000, 'a'));
        QVERIFY(!plain.headers.contains("content-encoding"));
        const Reply packed = fetch(server->port(), "GET", "/text?gzip=1", "Accept-Encoding: gzip, deflate\r\n");
        QCOMPARE(packed.headers.value("content-encoding"), QByteArray("gzip"));
        // 5000 equal bytes pack to far less than 200, so this tells a packed body from one that is
        // merely labelled gzip. The next check looks for the two bytes that open a gzip stream.
        QVERIFY(packed.body.size() < 200);
        QVERIFY(packed.body.startsWith("\x1f\x8b"));
    }

    void holdUntilReleased()
    {
        // The spy has to exist before the request is sent, or the signal could be missed.
        QSignalSpy held(server, &LocalStoreServer::requestHeld);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // No "Connection: close" here, so the end of the answer is recognised by its last bytes
        // and not by a disconnect.
        socket.write("GET /file/a?size=10&hold=one HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(held.wait(5000));
        QCOMPARE(held.first().first().toString(), QStringLiteral("one"));
        // A request on another connection, made after the hold, is answered; the held one has
        // still had no byte.
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, server->port());
        QTRY_COMPARE(other.state(), QAbstractSocket::ConnectedState);
        other.write("GET /file/b?size=10 HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray answered;
        // The comma expression appends new data on each retry before testing it, so an answer that
        // arrives in pieces is still matched.
        QTRY_VERIFY((answered += other.readAll(), answered.endsWith(PackageBytes::bytes(10, 0))));
        // Looks for data waiting on the socket without delay; the next line covers bytes already
        // moved to the buffer while events ran above.
        QVERIFY(!socket.waitForReadyRead(0));
        QCOMPARE(socket.bytesAvailable(), qint64(0));
        // The name must match the hold value of the request.
        server->release(QStringLiteral("one"));
        QByteArray raw;
        QTRY_VERIFY((raw += socket.readAll(), raw.endsWith(PackageBytes::bytes(10, 0))));
    }

    void keepAliveAndLog()
    {
        server->addRoute(QStringLiteral("/api/Echo.ashx"), [](const StoreRequest &request) {
            return StoreResponse::text(200, "text/plain", request.method + ':' + request.body);
        });
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // Two requests on one connection, sent at once; the path is matched without case.
        socket.write("POST /API/echo.ashx?a=%E4%B8%AD HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                     "GET /api/Echo.ashx HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray raw;
        // The second answer has an empty body after the colon, so ending in "GET:" shows that the
        // answers came in the order of the requests.
        QTRY_VERIFY((raw += socket.readAll(), raw.count("HTTP/1.1 200") == 2 && raw.endsWith("GET:")));
        // Neither request asked to close, so HTTP/1.1 keeps the connection open after both
        // answers.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        QVERIFY(raw.contains("POST:hello"));
        const QList<StoreRequest> log = server->requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].method, QByteArray("POST"));
        // The log keeps the path in the case it was sent, although the route was matched without
        // case. Query values come back decoded: %E4%B8%AD is the UTF-8 form of one character.
        QCOMPARE(log[0].path, QStringLiteral("/API/echo.ashx"));
        QCOMPARE(log[0].queryValue(QStringLiteral("a")), QStringLiteral("中"));
        QCOMPARE(log[0].body, QByteArray("hello"));
        QCOMPARE(server->requests("GET", QStringLiteral("/api/")).size(), 1);
    }

    void servesFolder()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("x.ipa")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("0123456789");
        // Closing flushes the ten bytes to disk before the server is asked for them.
        f.close();
        server->serveFolder(QStringLiteral("/files/"), dir.path());
        const Reply part = fetch(server->port(), "GET", "/files/x.ipa", "Range: bytes=3-5\r\n");
        QCOMPARE(part.status, 206);
        // Both ends of a range are included, so 3-5 is three bytes.
        QCOMPARE(part.body, QByteArray("345"));
        // %2F decodes to a slash, which makes the name climb out of the served folder; it must get
        // 404 just like a missing file.
        QCOMPARE(fetch(server->port(), "GET", "/files/..%2Fx.ipa").status, 404);
        QCOMPARE(fetch(server->port(), "GET", "/files/missing.ipa").status, 404);
        QCOMPARE(fetch(server->port(), "GET", "/nothing/here").status, 404);
    }

    // Uses exchange() directly because fetch() builds a well-formed request line. "NONSENSE" has
    // neither target nor version.
    void badRequestIsRefused() { QVERIFY(exchange(server->port(), "NONSENSE\r\n\r\n").startsWith("HTTP/1.1 400")); }
};

// Supplies a main() with a QCoreApplication, which gives the sockets an event loop without a GUI.
// The moc file is included below because the Q_OBJECT class is defined in this source file, not in
// a header.
QTEST_GUILESS_MAIN(TestLocalStoreServer)
#include "tst_localstoreserver.moc"
