/*
 * Reaches the direct link in two loads: one page yields the address of a status document, and that
 * document yields the link. The share page is tried first, the login page second. The link
 * argument is input and output at once and is overwritten on the way, so m_savedLink keeps the
 * share address for the second try and for the login form.
 */
#include "parser115.h"

#include "addressparser.h"
#include "settings.h"

#include <QUrl>
#include <QWebEngineHttpRequest>

namespace {
// These markers are matched letter for letter, spaces included; a page that writes type:"GET"
// without the space is not recognised.
const QString RequestMarker = QStringLiteral("type: \"GET\"");
const QString AddressMarker = QStringLiteral("url: \"");
const QString CallMarker = QStringLiteral("GetMyDownloadAddress('");
const QString StateMarker = QStringLiteral("\"state\":");

QByteArray formValue(const QString &value)
{
    // Encoding & and = keeps a value inside its own form field: a&b is sent as a%26b.
    return QUrl::toPercentEncoding(value);
}
}

Parser115::Parser115(AddressParser *parent)
    : QObject(parent)
    , m_parser(parent)
{
}

bool Parser115::parse(QString &link)
{
    m_savedLink = link;
    if (readSharePage(link))
        return true;
    link = m_savedLink;
    return login(link);
}

QString Parser115::statusPathFromSharePage(const QString &html)
{
    const int request = html.indexOf(RequestMarker);
    if (request < 0)
        return QString();
    // Takes what follows the last address marker before the request marker: url: "/?ct=x", type:
    // "GET" leaves /?ct=x", and then /?ct=x.
    QString piece = html.left(request).split(AddressMarker).last();
    piece.remove(QLatin1Char(','));
    piece.remove(QLatin1Char('"'));
    // The line break or space before the request marker is no part of the address.
    return piece.trimmed();
}

QString Parser115::argumentFromLoginPage(const QString &html)
{
    const int call = html.indexOf(CallMarker);
    if (call < 0)
        return QString();
    const QString rest = html.mid(call);
    const int close = rest.indexOf(QLatin1Char(')'));
    if (close < 0)
        return QString();
    // For GetMyDownloadAddress('abc','x') the cut at the bracket and the first quote-comma leaves
    // the marker plus abc, and removing the marker gives abc.
    QString argument = rest.left(close).split(QStringLiteral("',")).first();
    argument.remove(CallMarker);
    return argument;
}

QString Parser115::linkFromStatusDocument(const QString &text)
{
    if (!text.contains(StateMarker))
        return QString();
    QString t = text;
    t.remove(QLatin1Char('{'));
    t.remove(QLatin1Char('}'));
    // The link has to be the last member. "url":"http:\/\/a.com\/f" is cut at its last colon to
    // \/\/a.com\/f", cleaned to //a.com/f, and gets http: back below.
    QString piece = t.split(QLatin1Char(',')).last().split(QLatin1Char(':')).last();
    piece.remove(QLatin1Char('"'));
    piece.remove(QLatin1Char('\\'));
    piece.remove(QStringLiteral("amp;"));
    if (piece.trimmed().isEmpty())
        return QString();
    return QStringLiteral("http:") + piece;
}

bool Parser115::readSharePage(QString &link)
{
    if (!m_parser->load(QWebEngineHttpRequest(QUrl(link, QUrl::TolerantMode))))
        return false;
    const QString path = statusPathFromSharePage(m_parser->bodyHtml());
    if (path.isEmpty())
        return false;
    // The path is joined straight to the host, so it must bring its own leading slash.
    link = QStringLiteral("http://") + m_parser->host115() + path;
    return readStatusDocument(link);
}

bool Parser115::login(QString &link)
{
    const Settings *settings = Settings::instance();
    // Without an account nothing is sent and the resolution ends here.
    if (!settings || settings->account115().isEmpty())
        return false;
    // The account and password travel in the body of a POST over https, each value
    // percent-encoded, never in an address.
    QWebEngineHttpRequest request(
        QUrl(QStringLiteral("https://") + m_parser->loginHost115() + QStringLiteral("/?ac=login")),
        QWebEngineHttpRequest::Post);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setPostData("login%5Baccount%5D=" + formValue(settings->account115())
                        + "&login%5Bpasswd%5D=" + formValue(settings->pwd115()) + "&goto=" + formValue(m_savedLink));
    if (!m_parser->load(request))
        return false;
    const QString argument = argumentFromLoginPage(m_parser->bodyHtml());
    if (argument.isEmpty())
        return false;
    link = QStringLiteral("http://") + m_parser->host115() + QStringLiteral("/?ct=download&ac=get&") + argument;
    return readStatusDocument(link);
}

bool Parser115::readStatusDocument(QString &link)
{
    if (!m_parser->load(QWebEngineHttpRequest(QUrl(link, QUrl::TolerantMode))))
        return false;
    // The status address is replaced even on failure, leaving link empty; parse() restores it
    // before the login.
    link = linkFromStatusDocument(m_parser->bodyHtml());
    return !link.isEmpty();
}
