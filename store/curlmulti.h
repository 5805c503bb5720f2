#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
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

    // The options every download request shares, from the network policy: http and https only,
    // the proxy the policy's rule names for the address (and no other: libcurl reads no
    // environment of its own), a connect time-out. Redirects are not followed by libcurl: the
    // owner asks followRedirect once the transfer has ended, so that each hop is checked and gets
    // its own proxy, as the Qt requests' hops do. The URL is encoded. False (and why) when the
    // policy refuses the address.
    static bool setTransferOptions(CURL *easy, const QByteArray &url, int timeoutMs, QString *why);

    enum class Redirect {
        None, // the answer is not a redirect
        Follow, // the handle now asks the next hop: add it again
        Refused // a redirect the policy does not follow (why says which)
    };
    // After a transfer ended without an error: when its answer redirects and the policy follows
    // this hop, the handle is set to the target (`url` and `hops` follow it along).
    static Redirect followRedirect(CURL *easy, QByteArray *url, int *hops, QString *why);
    // Statuses whose answer is followed, not taken.
    static bool isRedirectStatus(long status);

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
