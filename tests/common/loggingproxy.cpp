/*
 * Reads one request head per connection, records it, and then either answers with an error or
 * turns the connection into a two-way relay. The state of a connection lives in properties on its
 * client socket: "head" holds an incomplete head, "relaying" ends the parsing, and "answered" says
 * that reply bytes have gone back. Everything runs on signals, so the thread needs an event loop.
 * Call listen() before address() or port().
 */
#include "loggingproxy.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

namespace {
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

void answerAndClose(QTcpSocket *client, const QByteArray &status)
{
    client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    client->disconnectFromHost();
}
} // namespace

LoggingProxy::LoggingProxy(QObject *parent)
    : QObject(parent)
{
    // Keeps an application-wide proxy setting from applying to the listening socket; the outgoing
    // socket in readHead gets the same.
    m_server.setProxy(QNetworkProxy::NoProxy);
    connect(&m_server, &QTcpServer::newConnection, this, &LoggingProxy::onNewConnection);
}

LoggingProxy::~LoggingProxy() = default;

bool LoggingProxy::listen()
{
    // Port 0 lets the system choose a free one, which port() then reports.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QByteArray LoggingProxy::address() const
{
    return "http://127.0.0.1:" + QByteArray::number(port());
}

void LoggingProxy::relayTo(const QHostAddress &address, quint16 port)
{
    m_relayAddress = address;
    m_relayPort = port;
}

int LoggingProxy::count(const QByteArray &part) const
{
    int found = 0;
    for (const Request &request : m_requests)
        found += request.target.contains(part) ? 1 : 0;
    return found;
}

void LoggingProxy::onNewConnection()
{
    // One signal may stand for several waiting connections, hence the loop.
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readHead(client); });
    }
}

void LoggingProxy::readHead(QTcpSocket *client)
{
    // Once relaying, the client's further bytes (a body) are the relay's.
    if (client->property("relaying").toBool())
        return;
    // A head may arrive in several reads, so earlier bytes are put in front of the new ones.
    QByteArray head = client->property("head").toByteArray() + client->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxHeadBytes)
            answerAndClose(client, "431 Request Header Fields Too Large");
        else
            client->setProperty("head", head);
        return;
    }
    // Set before the request is judged, so bytes that come later, even after a refusal, are not
    // parsed as another head.
    client->setProperty("relaying", true);
    // Body bytes that arrived together with the head; they are sent on behind the rebuilt one.
    const QByteArray rest = head.mid(end + 4);
    QList<QByteArray> lines = head.left(end).split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    QList<QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray name = lines[i].left(lines[i].indexOf(':')).trimmed().toLower();
        // The login is recorded but not passed on. The connection headers are dropped because the
        // rebuilt head carries its own "Connection: close".
        if (name == "proxy-authorization")
            request.proxyAuthorization = lines[i].mid(lines[i].indexOf(':') + 1).trimmed();
        else if (name != "proxy-connection" && name != "connection" && !lines[i].isEmpty())
            headers.append(lines[i]);
    }
    // Recorded ahead of the checks below, so count() and requests() include refused requests.
    m_requests.append(request);
    emit requestSeen(request);

    if (!m_login.isEmpty() && request.proxyAuthorization != "Basic " + m_login.toBase64()) {
        client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    const QUrl url = QUrl::fromEncoded(request.target);
    // A target in origin form, such as "/a", has no scheme and is refused here too.
    if (request.method == "CONNECT" || !url.isValid() || url.scheme() != QLatin1String("http")) {
        answerAndClose(client, "403 Forbidden");
        return;
    }
    if (m_relayPort == 0) {
        answerAndClose(client, "502 Bad Gateway");
        return;
    }
    // The server gets path and query without scheme and host: path /a with query x=1 becomes
    // "/a?x=1", and an empty path becomes "/". The client's Host header goes along unchanged.
    QByteArray originForm = url.path(QUrl::FullyEncoded).toLatin1();
    if (originForm.isEmpty())
        originForm = "/";
    if (url.hasQuery())
        originForm += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray forward = request.method + ' ' + originForm + ' ' + requestLine.value(2) + "\r\n";
    for (const QByteArray &header : std::as_const(headers))
        forward += header + "\r\n";
    forward += "Connection: close\r\n\r\n" + rest;

    // As a child of the client, this socket is deleted with it.
    auto *server = new QTcpSocket(client);
    server->setProxy(QNetworkProxy::NoProxy);
    QPointer<QTcpSocket> peer(client);
    connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
    connect(server, &QTcpSocket::readyRead, client, [client, server] {
        client->setProperty("answered", true);
        client->write(server->readAll());
    });
    connect(server, &QTcpSocket::disconnected, client, [peer] {
        if (peer)
            peer->disconnectFromHost();
    });
    connect(server, &QTcpSocket::errorOccurred, client, [peer](QAbstractSocket::SocketError error) {
        // The server closing is the normal end of an answer. After other errors a 502 is sent only
        // if no reply bytes went out, as it would otherwise land in the middle of an answer.
        if (peer && error != QAbstractSocket::RemoteHostClosedError && !peer->property("answered").toBool())
            answerAndClose(peer, "502 Bad Gateway");
    });
    connect(client, &QTcpSocket::disconnected, server, [server] { server->abort(); });
    server->connectToHost(m_relayAddress, m_relayPort);
    // Held until the connection stands, ahead of anything the client sends after.
    server->write(forward);
}
