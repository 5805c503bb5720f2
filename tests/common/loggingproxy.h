#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// An HTTP proxy on 127.0.0.1 that writes down every request it is asked to carry and relays it
// to one server (the local store), whatever host the request names, so that names no resolver
// knows reach the store through it and through it only. One request a connection: the relay asks
// the server to close after its answer. Tunnels (CONNECT, the https requests) are written down
// and refused.
class LoggingProxy : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // as the client sent it: an absolute address, or host:port for CONNECT
        QByteArray proxyAuthorization;
    };

    explicit LoggingProxy(QObject *parent = nullptr);
    ~LoggingProxy() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // http://127.0.0.1:PORT, as a proxy variable names it.
    QByteArray address() const;
    // Where the requests go; until set, nowhere (every request is answered 502).
    void relayTo(const QHostAddress &address, quint16 port);
    // Asks for a Basic login ("user:password") before it carries a request (407 otherwise).
    void requireLogin(const QByteArray &userAndPassword) { m_login = userAndPassword; }

    QList<Request> requests() const { return m_requests; }
    // The requests whose target contains `part` (a path, a host:port).
    int count(const QByteArray &part) const;

signals:
    void requestSeen(const LoggingProxy::Request &request);

private:
    void onNewConnection();
    void readHead(QTcpSocket *client);

    QTcpServer m_server;
    QByteArray m_login;
    QHostAddress m_relayAddress;
    quint16 m_relayPort = 0;
    QList<Request> m_requests;
};
