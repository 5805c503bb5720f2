#pragma once

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// A server on 127.0.0.1 that accepts every connection and never answers: for checking that
// every network wait has a time-out.
class SilentServer
{
public:
    SilentServer();
    ~SilentServer();

    bool listen();
    quint16 serverPort() const { return m_server.serverPort(); }
    // The connections accepted so far, held open until the server goes.
    const QList<QTcpSocket *> &held() const { return m_held; }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_held;
};
