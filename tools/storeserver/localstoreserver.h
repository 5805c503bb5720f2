#pragma once

#include "storerequest.h"
#include "storeresponse.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>

class QSslConfiguration;
class QTcpServer;
class StoreConnection;

// A small HTTP/1.1 server on a loopback address that stands in for the store's web and API
// servers in tests, the demo and the benchmarks. Endpoints are plain functions from a request
// to a response; the server adds HEAD, byte ranges, keep-alive, a request log and, when the
// query asks for them, misbehaviours:
//
//   status=N       GET/POST answers N with an error page      headstatus=N  the same for HEAD
//   norange=1      ignores Range (200 with the whole body)    nolength=1    no Content-Length;
//                                                                            the body ends at close
//   drop=K         closes the connection after K body bytes   gzip=1        gzip body when the
//                                                                            client accepts it
//   rate=B&interval=MS  sends B bytes every MS milliseconds   delay=MS      answers after MS
//   hold=ID        holds every request until release(ID)      headhold=ID   holds HEAD only
//                                                              gethold=ID    holds GET only
//   hang=1         never answers                              headhang=1    HEAD never answered
//   redirect=N     answers 302 to the same address with redirect=N-1 (N times in a row)
//   change=N       the content changes after N GETs of its path: from the next GET on (and
//                  for HEAD too) it is another version, every byte XOR 0x5A (changedBytes),
//                  same length, another ETag and Last-Modified
//   noifrange=1    ignores If-Range (the range of whatever version it has now)
//   movedto=URL    answers 307 (method and body kept) to another address, another host's too
//   oversize=N     the answer's body followed by spaces up to N bytes, Content-Length N
//   endless=1      the answer's body followed by spaces without end (no Content-Length)
//                  (both streamed as the socket drains: nothing of the size is held)
//
// Content (an endpoint's answer with ranges) carries an ETag and a Last-Modified date, and a
// Range with an If-Range that names neither is answered with the whole content (200), as
// servers do. Built-in endpoint: /file/NAME?size=N&seed=S, deterministic package bytes
// (PackageBytes).
class LocalStoreServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<StoreResponse(const StoreRequest &)>;

    explicit LocalStoreServer(QObject *parent = nullptr);
    ~LocalStoreServer() override;

    // Serves https with this certificate and key instead of plain http; call before listen().
    void useTls(const QSslConfiguration &configuration);

    // Listens on a loopback address only (any other address is refused); port 0 picks a free one.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    bool isListening() const;
    quint16 port() const;
    QHostAddress address() const;
    QString errorString() const;
    // http://127.0.0.1:PORT, and an address on it ("/file/a.ipa?size=10").
    QUrl baseUrl() const;
    QUrl url(const QString &pathAndQuery) const;

    // Adds an endpoint for one path, or for every path under a prefix that ends in "/".
    // Paths are compared without regard to case, as the store's servers do; the longest match wins.
    void addRoute(const QString &path, Handler handler);
    // Serves the files of a folder under a prefix ("/files/"), with ranges.
    void serveFolder(const QString &prefix, const QString &folder);

    // Every request received, in order of arrival (each one logged once its body has arrived).
    QList<StoreRequest> requests() const { return m_log; }
    // Requests of one method whose path starts with the given one.
    QList<StoreRequest> requests(const QByteArray &method, const QString &pathPrefix = QString()) const;
    void clearRequests() { m_log.clear(); }
    // Client connections open now. One the client closes counts until the server has seen the
    // close: a test waits for 0 to know that a transfer the client let go has really gone.
    int openConnections() const;

    // Applies misbehaviours to every request for one path as if its query asked for them
    // ("hang=1", "status=404", "drop=100"), for clients whose addresses are fixed; an empty
    // query ends it.
    void misbehave(const QString &path, const QString &query);
    // The request as the connection acts on it: with the path's misbehaviours added.
    StoreRequest withMisbehaviour(const StoreRequest &request) const;

    // Lets the requests held with hold=ID (or headhold=ID) go on, and every later one with it.
    void release(const QString &holdId);

    // The answer an endpoint gives (404 page when none matches), before any misbehaviour.
    StoreResponse respond(const StoreRequest &request) const;
    static StoreResponse errorPage(int status);
    static QByteArray reasonPhrase(int status);
    // The other version's bytes that change=N serves.
    static QByteArray changedBytes(const QByteArray &bytes);
    // Makes a content answer the version the request gets (see change=N) and sets its
    // validators; counts the request when it is a GET. Done by the connection as it answers.
    void applyVersion(const StoreRequest &request, StoreResponse *response);

signals:
    void requestReceived(const StoreRequest &request);
    void requestHeld(const QString &holdId);

private:
    friend class StoreConnection;
    void onNewConnection();
    void logRequest(const StoreRequest &request);
    bool isReleased(const QString &holdId) const { return m_released.contains(holdId); }

    struct Route
    {
        QString path;
        bool prefix;
        Handler handler;
    };
    QTcpServer *m_server;
    bool m_tls = false;
    QList<Route> m_routes;
    QList<StoreRequest> m_log;
    QSet<QString> m_released;
    QHash<QString, QUrlQuery> m_misbehaviours;
    QHash<QString, int> m_gets; // GETs answered per path (lower case)
    QList<QPointer<StoreConnection>> m_connections;
};
