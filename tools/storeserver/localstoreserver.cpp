/*
 * Accepts sockets, wraps each in a StoreConnection and holds what the connections share: the route
 * table, the request log, misbehaviours per path, released hold ids and GET counts. A request is
 * answered by the handler of the best matching route, and the answer can then be given a content
 * version and validators. TLS has to be chosen before listening, and the base address is
 * meaningful only while the server listens. Path lookups ignore case, but handlers see the path as
 * the request has it.
 */
#include "localstoreserver.h"

#include "packagebytes.h"
#include "storeconnection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

LocalStoreServer::LocalStoreServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LocalStoreServer::onNewConnection);

    addRoute(QStringLiteral("/file/"), [](const StoreRequest &request) {
        bool ok = false;
        const qint64 size = request.queryValue(QStringLiteral("size")).toLongLong(&ok);
        if (!ok || size < 0)
            return errorPage(400);
        // A missing or unreadable seed becomes 0 rather than an error, unlike size.
        const quint32 seed = request.queryValue(QStringLiteral("seed")).toUInt();
        return StoreResponse::content("application/octet-stream", size, [seed](char *to, qint64 offset, qint64 len) {
            PackageBytes::fill(to, offset, len, seed);
            return true;
        });
    });
}

LocalStoreServer::~LocalStoreServer() = default;

// Deletes the plain server along with any listening socket it had, which is why this comes before
// listen(). Routes, log and misbehaviours live in this object and are kept.
void LocalStoreServer::useTls(const QSslConfiguration &configuration)
{
    delete m_server;
    auto *server = new QSslServer(this);
    server->setSslConfiguration(configuration);
    // A TLS connection is pending only once its handshake is done.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &LocalStoreServer::onNewConnection);
    m_server = server;
    m_tls = true;
}

bool LocalStoreServer::listen(const QHostAddress &address, quint16 port)
{
    if (!address.isLoopback()) {
        // A refused address also stops a server that was already listening.
        m_server->close();
        return false;
    }
    return m_server->listen(address, port);
}

bool LocalStoreServer::isListening() const
{
    return m_server->isListening();
}

quint16 LocalStoreServer::port() const
{
    return m_server->serverPort();
}

QHostAddress LocalStoreServer::address() const
{
    return m_server->serverAddress();
}

QString LocalStoreServer::errorString() const
{
    // A refused address never reaches QTcpServer::listen, so there is no socket error to report;
    // an idle server still at UnknownSocketError stands for that case. The same text is returned
    // before the first listen().
    if (!m_server->isListening() && m_server->serverError() == QAbstractSocket::UnknownSocketError)
        return QStringLiteral("the local store listens on loopback addresses only");
    return m_server->errorString();
}

QUrl LocalStoreServer::baseUrl() const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(address().toString());
    url.setPort(port());
    return url;
}

QUrl LocalStoreServer::url(const QString &pathAndQuery) const
{
    // Plain concatenation: pathAndQuery must begin with "/", or it would run into the port number.
    return QUrl(baseUrl().toString() + pathAndQuery, QUrl::TolerantMode);
}

void LocalStoreServer::addRoute(const QString &path, Handler handler)
{
    m_routes.append({path.toLower(), path.endsWith(QLatin1Char('/')), std::move(handler)});
}

// The folder is resolved once, here; one that does not exist gives an empty root and a 404 for
// every request. The prefix has to end in "/", since addRoute otherwise matches the exact path
// only, which leaves no file name.
void LocalStoreServer::serveFolder(const QString &prefix, const QString &folder)
{
    const QString root = QDir(folder).canonicalPath();
    addRoute(prefix, [prefix, root](const StoreRequest &request) {
        const QString name = request.path.mid(prefix.size());
        if (root.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
            || name == QLatin1String(".."))
            return errorPage(404);
        const QString path = QDir(root).filePath(name);
        if (!QFileInfo(path).isFile())
            return errorPage(404);
        // Shared because a std::function must be copyable; the file stays open until the last copy
        // of the source is gone. The copies share one file position, hence the seek before each
        // read.
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::ReadOnly))
            return errorPage(403);
        return StoreResponse::content(
            "application/octet-stream", file->size(),
            [file](char *to, qint64 offset, qint64 len) { return file->seek(offset) && file->read(to, len) == len; });
    });
}

namespace {
// XOR with a non-zero mask changes every byte and keeps the length, and a second pass restores the
// original: 0x41 becomes 0x1B and back.
constexpr char ChangeMask = 0x5a;
}

QByteArray LocalStoreServer::changedBytes(const QByteArray &bytes)
{
    QByteArray out = bytes;
    for (char &c : out)
        c ^= ChangeMask;
    return out;
}

void LocalStoreServer::applyVersion(const StoreRequest &request, StoreResponse *response)
{
    const QString path = request.path.toLower();
    // Read before the increment: with change=1 the first GET sees 0 and gets version 1, the second
    // sees 1 and gets version 2. GETs count even without change in the query; other methods only
    // read the count.
    const int answered = m_gets.value(path);
    if (request.method == "GET")
        m_gets.insert(path, answered + 1);
    bool ok = false;
    const int changeAfter = request.queryValue(QStringLiteral("change")).toInt(&ok);
    const int version = ok && changeAfter >= 0 && answered >= changeAfter ? 2 : 1;
    if (version > 1) {
        if (response->source) {
            // The mask does not depend on the offset, so a range has the same bytes as that part
            // of the whole.
            response->source = [inner = response->source](char *to, qint64 offset, qint64 len) {
                if (!inner(to, offset, len))
                    return false;
                for (qint64 i = 0; i < len; ++i)
                    to[i] ^= ChangeMask;
                return true;
            };
        } else {
            response->body = changedBytes(response->body);
        }
    }
    // Built from the lower-case path, the body size and the version, not from the bytes, so a
    // streamed body need not be read for its tag.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8() + '/' + QByteArray::number(response->bodySize()),
                                                       QCryptographicHash::Sha1)
                                  .toHex()
                                  .left(16);
    response->addHeader("ETag", '"' + digest + "-v" + QByteArray::number(version) + '"');
    response->addHeader("Last-Modified",
                        version > 1 ? "Tue, 02 Jan 2024 08:00:00 GMT" : "Mon, 01 Jan 2024 08:00:00 GMT");
}

QList<StoreRequest> LocalStoreServer::requests(const QByteArray &method, const QString &pathPrefix) const
{
    QList<StoreRequest> out;
    for (const StoreRequest &r : m_log) {
        if (r.method == method && r.path.startsWith(pathPrefix, Qt::CaseInsensitive))
            out.append(r);
    }
    return out;
}

int LocalStoreServer::openConnections() const
{
    int open = 0;
    for (const QPointer<StoreConnection> &c : m_connections)
        open += !c.isNull();
    return open;
}

void LocalStoreServer::release(const QString &holdId)
{
    // Recorded first, so that a request arriving later with this id finds it released. The loop
    // runs over a copy, so m_connections may change while the connections react.
    m_released.insert(holdId);
    const auto connections = m_connections;
    for (const QPointer<StoreConnection> &c : connections) {
        if (c)
            c->release(holdId);
    }
}

StoreResponse LocalStoreServer::respond(const StoreRequest &request) const
{
    const QString path = request.path.toLower();
    const Route *best = nullptr;
    for (const Route &route : m_routes) {
        const bool match = route.prefix ? path.startsWith(route.path) : path == route.path;
        // Strictly longer, so of two routes with the same path the one added first wins. An exact
        // route /file/a.ipa (11 characters) beats the prefix /file/ (6).
        if (match && (!best || route.path.size() > best->path.size()))
            best = &route;
    }
    return best ? best->handler(request) : errorPage(404);
}

StoreResponse LocalStoreServer::errorPage(int status)
{
    const QByteArray line = QByteArray::number(status) + ' ' + reasonPhrase(status);
    return StoreResponse::text(status, "text/html; charset=utf-8",
                               "<html><head><title>" + line + "</title></head><body><h1>" + line
                                   + "</h1></body></html>\n");
}

QByteArray LocalStoreServer::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // A number outside this table still gets a phrase: 418 reads "418 Status".
    default:
        return "Status";
    }
}

void LocalStoreServer::onNewConnection()
{
    // One signal can cover several waiting sockets, so the queue is emptied each time. Pointers to
    // destroyed connections are dropped on the way, which keeps the list from growing over a long
    // run.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *connection = new StoreConnection(socket, this);
        m_connections.removeAll(nullptr);
        m_connections.append(connection);
    }
}

void LocalStoreServer::logRequest(const StoreRequest &request)
{
    m_log.append(request);
    emit requestReceived(request);
}

// A second call for the same path replaces its earlier set rather than adding to it.
void LocalStoreServer::misbehave(const QString &path, const QString &query)
{
    if (query.isEmpty())
        m_misbehaviours.remove(path.toLower());
    else
        m_misbehaviours.insert(path.toLower(), QUrlQuery(query));
}

StoreRequest LocalStoreServer::withMisbehaviour(const StoreRequest &request) const
{
    const auto it = m_misbehaviours.constFind(request.path.toLower());
    if (it == m_misbehaviours.constEnd())
        return request;
    StoreRequest changed = request;
    for (const auto &item : it->queryItems(QUrl::FullyEncoded)) {
        // Removing first lets the path's value win over the client's: a request with
        // size=10&drop=5 and drop=100 set for its path goes on with size=10&drop=100.
        changed.query.removeAllQueryItems(item.first);
        changed.query.addQueryItem(item.first, item.second);
    }
    return changed;
}
