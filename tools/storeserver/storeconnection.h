#pragma once

#include "storerequest.h"
#include "storeresponse.h"

#include <QByteArray>
#include <QObject>

class LocalStoreServer;
class QTcpSocket;
class QTimer;

// One client connection of the local store: reads requests one after another (keep-alive),
// asks the server for each answer and streams it with the misbehaviours the query asks for.
// The body is written in bounded pieces as the socket drains, so no package is held whole.
class StoreConnection : public QObject
{
    Q_OBJECT
public:
    StoreConnection(QTcpSocket *socket, LocalStoreServer *server);

    void release(const QString &holdId);

private:
    enum class State {
        Idle,
        Waiting,
        Sending,
        Closing
    };

    void onReadyRead();
    void processInput();
    bool takeRequest(StoreRequest *request, bool *bad);
    void handle(const StoreRequest &request);
    void answer();
    void sendHead(const StoreResponse &response, qint64 contentLength, bool withLength);
    void sendMore();
    void endResponse();
    void fail(int status);

    QTcpSocket *m_socket;
    LocalStoreServer *m_server;
    QByteArray m_in;
    State m_state = State::Idle;

    // The request being answered.
    StoreRequest m_request;
    QString m_holdId;
    bool m_closeAfter = false;

    // The body being sent: bytes [m_pos, m_end) of m_response.
    StoreResponse m_response;
    qint64 m_pos = 0;
    qint64 m_end = 0;
    qint64 m_dropAfter = -1; // body bytes still to send before the connection is cut
    qint64 m_rate = 0; // bytes per interval; 0 sends as fast as the socket drains
    qint64 m_budget = 0;
    QTimer *m_rateTimer = nullptr;
    QByteArray m_chunk;
};
