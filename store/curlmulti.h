#pragma once

#include <QObject>
#include <QTimer>

#include <curl/curl.h>

// One libcurl multi handle driven by the event loop of the thread it lives on: the sockets
// curl asks to watch get socket notifiers, its time-outs a timer, so that the transfers run
// beside the thread's other work without a loop of their own.
class CurlMulti : public QObject
{
    Q_OBJECT
public:
    // Told once when its transfer has ended, on the multi's thread; the transfer is already
    // out of the multi then.
    class Client
    {
    public:
        virtual void transferDone(CURLcode result) = 0;

    protected:
        ~Client() = default;
    };

    explicit CurlMulti(QObject *parent = nullptr);
    ~CurlMulti() override;

    // The options every download request shares: http and https only, redirects followed (at
    // most ten, never from https down to http), no proxy from the environment, a connect
    // time-out. The URL is encoded.
    static void setTransferOptions(CURL *easy, const char *url, int timeoutMs);

    // Starts easy; client hears of its end. Never from inside a curl callback.
    bool add(CURL *easy, Client *client);
    // Ends easy without telling its client. Never from inside a curl callback.
    void remove(CURL *easy);

private:
    struct Watch;
    static int socketCallback(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int timerCallback(CURLM *multi, long timeoutMs, void *self);
    void watch(curl_socket_t socket, int what, Watch *existing);
    void act(curl_socket_t socket, int events);
    void collectEnded();

    CURLM *m_multi = nullptr;
    QTimer m_timer;
};
