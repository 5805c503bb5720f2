#include "silentserver.h"

#include <QHostAddress>

SilentServer::SilentServer()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            m_held << socket;
    });
}

SilentServer::~SilentServer()
{
    qDeleteAll(m_held);
}

bool SilentServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost);
}
