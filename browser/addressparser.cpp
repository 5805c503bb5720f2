/*
 * Resolves a share address by driving a hidden web page while a local event loop holds the caller.
 * parse() picks a resolver by host text, and the resolver calls back into load() and then
 * bodyHtml() or runScript() to read what arrived. A load has to come first, since runScript()
 * gives an invalid value when there is no page. The page is replaced at each load, but the profile
 * stays, so cookies set by one step reach the next.
 */
#include "addressparser.h"

#include "parser115.h"
#include "parserdbank.h"
#include "webengineproxy.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <memory>

const QString AddressParser::ErrorText = QStringLiteral("error: can't parse address");

namespace {
QString jsonQuoted(const QVariant &value)
{
    // A one-element array gives the value's JSON text without its own quoting rules.
    const QByteArray array = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    // Compact output has no padding, so dropping the first and last byte removes just the
    // brackets: ["files"] is 9 bytes, and the 7 kept are "files" with its quotes.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

bool isOnHost(const QUrl &url, const QString &setting)
{
    if (setting.isEmpty())
        return false;
    const QUrl wanted(QStringLiteral("http://") + setting);
    if (!wanted.isValid() || wanted.host().isEmpty())
        return false;
    const int defaultPort = url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    if (wanted.port() != -1 && wanted.port() != url.port(defaultPort))
        return false;
    const QString host = url.host();
    return host == wanted.host() || host.endsWith(QLatin1Char('.') + wanted.host());
}

bool isLoopbackHost(const QString &host)
{
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}
}

AddressParser::AddressParser(QObject *parent)
    : QObject(parent)
    , m_parser115(new Parser115(this))
    , m_parserDBank(new ParserDBank(this))
    , m_host115(QStringLiteral("115.com"))
    , m_loginHost115(QStringLiteral("passport.115.com"))
    , m_hostDBank(QStringLiteral("dbank.com"))
{
}

AddressParser::~AddressParser()
{
    // Pages go before the profile they live on.
    delete m_page;
    delete m_profile;
}

void AddressParser::setHosts(const QString &host115, const QString &loginHost115, const QString &hostDBank)
{
    m_host115 = host115;
    m_loginHost115 = loginHost115;
    m_hostDBank = hostDBank;
}

bool AddressParser::accepts(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return isOnHost(url, m_host115) || isOnHost(url, m_hostDBank);
}

QString AddressParser::parse(const QString &address)
{
    // An empty setting must be ruled out first, because contains() is true for an empty string. An
    // address holding both names goes to the 115 resolver.
    const bool is115 = !m_host115.isEmpty() && address.contains(m_host115);
    const bool isDBank = !is115 && !m_hostDBank.isEmpty() && address.contains(m_hostDBank);
    if ((!is115 && !isDBank) || m_busy)
        return ErrorText;

    m_busy = true;
    QPointer<AddressParser> alive(this);
    QString link = address;
    const bool ok = is115 ? m_parser115->parse(link) : m_parserDBank->parse(link);
    // Code run by the nested event loop may have deleted this object, so m_busy and m_page must
    // not be touched after that.
    if (!alive)
        return ErrorText;
    m_busy = false;
    // The renderer behind the page costs memory; the next resolution makes a new one.
    delete m_page;
    m_page = nullptr;
    // The resolvers rewrite link step by step, so after a failure it may hold a halfway address
    // and is not handed out.
    return ok ? link : ErrorText;
}

QWebEnginePage *AddressParser::page()
{
    if (!m_profile) {
        m_profile = new QWebEngineProfile; // no storage name: off the record, nothing on disk
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        WebEngineProxy::guard(m_profile);
        // A load that turns into a download is cancelled, as the page is only there to be read.
        connect(m_profile, &QWebEngineProfile::downloadRequested, this,
                [](QWebEngineDownloadRequest *download) { download->cancel(); });
    }
    if (!m_page) {
        m_page = new QWebEnginePage(m_profile);
        WebEngineProxy::answerLogins(m_page);
        // The signal hands over a const error, and deciding on it needs a copy that can be
        // changed. Accepting takes both the switch and a loopback host.
        connect(m_page, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError &error) {
            QWebEngineCertificateError e = error;
            if (m_acceptLoopbackCertificates && isLoopbackHost(e.url().host()))
                e.acceptCertificate();
            else
                e.rejectCertificate();
        });
    }
    return m_page;
}

bool AddressParser::load(const QWebEngineHttpRequest &request)
{
    // Each load gets a fresh page, so a completion left over from an earlier load that timed
    // out can never end this wait. Cookies stay in the profile.
    delete m_page;
    m_page = nullptr;
    QPointer<QWebEnginePage> p = page();

    QEventLoop loop;
    bool done = false;
    // The loop is the context object, so the connection ends with this call and the lambda cannot
    // reach its locals later.
    connect(p, &QWebEnginePage::loadFinished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(m_timeoutMs, &loop, &QEventLoop::quit);
    p->load(request);
    // quit() before exec() has no effect, so a signal that came during load() must skip the loop
    // or the wait would last the whole time-out.
    if (!done)
        loop.exec();
    if (!p)
        return false;
    if (!done) {
        p->triggerAction(QWebEnginePage::Stop);
        return false;
    }
    emit loadComplete();
    return true;
}

QVariant AddressParser::runScript(const QString &source)
{
    if (!m_page)
        return {};
    struct Wait
    {
        QEventLoop *loop = nullptr;
        QVariant result;
        bool done = false;
    };
    // The script's reply can come after the time-out, when this call has returned. The callback
    // therefore shares ownership of the state, and the loop pointer is cleared below: with 30000
    // ms set, a reply at 31 s only writes into Wait.
    auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    QTimer::singleShot(m_timeoutMs, &loop, &QEventLoop::quit);
    m_page->runJavaScript(source, [wait](const QVariant &result) {
        wait->result = result;
        wait->done = true;
        if (wait->loop)
            wait->loop->quit();
    });
    if (!wait->done)
        loop.exec();
    wait->loop = nullptr;
    return wait->done ? wait->result : QVariant();
}

// innerHTML is serialised markup, so an & in the page's text comes back as &amp; and callers have
// to undo that. After a time-out the result is a null string.
QString AddressParser::bodyHtml()
{
    // Chromium shows a text document as a body holding one PRE.
    const QVariant html = runScript(QStringLiteral(
        "(function () { var b = document.body; if (!b) return '';"
        " if (b.children.length === 1 && b.children[0].tagName === 'PRE') return b.children[0].innerHTML;"
        " return b.innerHTML; })()"));
    return html.typeId() == QMetaType::QString ? html.toString() : QString();
}

QString AddressParser::getScriptProperty(const QString &object, const QString &name)
{
    return object + QLatin1Char('[') + jsonQuoted(name) + QLatin1Char(']');
}

// Object a, method b and the arguments 1 and "x" give a["b"](1,"x"). The object is inserted as
// source text, unlike the name and arguments.
QString AddressParser::invokeScriptMethod(const QString &object, const QString &name, const QVariantList &args)
{
    QStringList quoted;
    for (const QVariant &arg : args)
        quoted.append(jsonQuoted(arg));
    return getScriptProperty(object, name) + QLatin1Char('(') + quoted.join(QLatin1Char(',')) + QLatin1Char(')');
}
