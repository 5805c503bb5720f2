/*
 * Runs libcurl transfers on a Qt event loop through curl's socket interface. Curl's callbacks only
 * note what it waits for: watch turns socket requests into notifiers, and timerCallback sets the
 * one timer. When either fires, act passes the event to curl, and collectEnded then takes ended
 * transfers out and tells their clients. An owner calls setTransferOptions, then add, and after an
 * end may call followRedirect and add the same handle again.
 */
#include "curlmulti.h"

#include "networkpolicy.h"
#include "storelogging.h"

#include <QSocketNotifier>
#include <QUrl>

// Kept by curl for one socket; a pointer stays null until its direction is first wanted.
struct CurlMulti::Watch
{
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

namespace {
// A notifier may be the one whose signal is being delivered: switched off now, deleted later.
void retire(QSocketNotifier *&notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}
} // namespace

CurlMulti::CurlMulti(QObject *parent)
    : QObject(parent)
{
    // Null on failure: add then returns false and act does nothing.
    m_multi = curl_multi_init();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    if (!m_multi)
        return;
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::timerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti()
{
    // Its transfers have been removed by their owners; the cleanup closes the cached
    // connections, which still calls the socket function.
    if (m_multi)
        curl_multi_cleanup(m_multi);
}

namespace {
// One hop's address and the proxy the policy gives it.
bool setHop(CURL *easy, const QByteArray &url, QString *why)
{
    const QUrl address = QUrl::fromEncoded(url);
    if (!NetworkPolicy::mayRequest(address, why))
        return false;
    const ProxyRule::Proxy proxy = NetworkPolicy::proxyRule()->proxyFor(address);
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    // Set even when empty: an empty proxy is none, and an empty no-proxy list leaves the
    // decision above whole (libcurl would otherwise read http_proxy and no_proxy itself).
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.address().toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // A login only where the proxy's address names one.
    const bool login = !proxy.isDirect() && !proxy.user.isEmpty();
    // libcurl copies the string during the call, so the temporary may end with it. Null clears a
    // login left from an earlier hop.
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, login ? proxy.user.toUtf8().constData() : nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, login ? proxy.password.toUtf8().constData() : nullptr);
    return true;
}
} // namespace

bool CurlMulti::setTransferOptions(CURL *easy, const QByteArray &url, int timeoutMs, QString *why)
{
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which do not suit a process with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Zero or less leaves libcurl's own connect time-out in force.
    if (timeoutMs > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
    return setHop(easy, url, why);
}

bool CurlMulti::isRedirectStatus(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

CurlMulti::Redirect CurlMulti::followRedirect(CURL *easy, QByteArray *url, int *hops, QString *why)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char *target = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
    // A redirect status without a target, such as a 302 with no Location header, is None too.
    if (!isRedirectStatus(status) || !target || !*target)
        return Redirect::None;
    // Already resolved against the address asked for, and encoded.
    const QByteArray next(target);
    // Judged as if already taken: with *hops at 0, the first redirect is checked as hop 1. The
    // caller's count and url change only once setHop has accepted the address.
    if (!NetworkPolicy::allowsRedirect(QUrl::fromEncoded(*url), QUrl::fromEncoded(next), *hops + 1, false, why))
        return Redirect::Refused;
    if (!setHop(easy, next, why))
        return Redirect::Refused;
    ++*hops;
    *url = next;
    return Redirect::Follow;
}

bool CurlMulti::add(CURL *easy, Client *client)
{
    if (!m_multi || !easy)
        return false;
    // collectEnded reads this pointer back, so client must live until its transfer ends or is
    // removed.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void *>(client));
    // Adding makes curl ask for a time-out through timerCallback; the act that follows gets the
    // transfer going.
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    return true;
}

void CurlMulti::remove(CURL *easy)
{
    if (m_multi && easy)
        curl_multi_remove_handle(m_multi, easy);
}

int CurlMulti::socketCallback(CURL *, curl_socket_t socket, int what, void *self, void *socketData)
{
    static_cast<CurlMulti *>(self)->watch(socket, what, static_cast<Watch *>(socketData));
    return 0;
}

// One deadline serves the whole multi, each call replacing the last. Waits are capped at a day,
// 86,400,000 ms, which fits the timer's int.
int CurlMulti::timerCallback(CURLM *, long timeoutMs, void *self)
{
    auto *multi = static_cast<CurlMulti *>(self);
    // Not acted on here: curl is not to be called back into from its own callback.
    if (timeoutMs < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(qMin<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlMulti::watch(curl_socket_t socket, int what, Watch *existing)
{
    if (what == CURL_POLL_REMOVE) {
        if (existing) {
            retire(existing->read);
            retire(existing->write);
            // Can go at once, unlike the notifiers: their lambdas capture the socket and event,
            // not the Watch.
            delete existing;
        }
        return;
    }
    Watch *w = existing;
    if (!w) {
        w = new Watch;
        // Curl hands w back as socketData in later calls for this socket.
        curl_multi_assign(m_multi, socket, w);
    }
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    // Creates a notifier on first want, then only switches it: INOUT followed by IN keeps the
    // write notifier but disables it, as it would otherwise keep firing while the socket is
    // writable.
    auto arm = [this, socket](QSocketNotifier *&notifier, bool wanted, QSocketNotifier::Type type, int event) {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(qintptr(socket), type, this);
            connect(notifier, &QSocketNotifier::activated, this, [this, socket, event] { act(socket, event); });
        }
        notifier->setEnabled(true);
    };
    arm(w->read, wantRead, QSocketNotifier::Read, CURL_CSELECT_IN);
    arm(w->write, wantWrite, QSocketNotifier::Write, CURL_CSELECT_OUT);
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    if (!m_multi)
        return;
    int running = 0;
    const CURLMcode code = curl_multi_socket_action(m_multi, socket, events, &running);
    if (code != CURLM_OK)
        qCWarning(lcStore) << "transfer engine:" << curl_multi_strerror(code);
    // Runs after an error too, since other transfers may have ended.
    collectEnded();
}

void CurlMulti::collectEnded()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        // Copied out first: message does not survive curl_multi_remove_handle.
        const CURLcode result = message->data.result;
        void *client = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &client);
        // Removed before the client hears, so that transferDone can add the same handle again for
        // a redirect.
        curl_multi_remove_handle(m_multi, easy);
        if (client)
            static_cast<Client *>(client)->transferDone(result);
    }
}
