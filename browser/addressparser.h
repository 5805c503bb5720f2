#pragma once

#include "sharelinkresolver.h"

#include <QObject>
#include <QString>
#include <QVariant>

class Parser115;
class ParserDBank;
class QWebEngineHttpRequest;
class QWebEnginePage;
class QWebEngineProfile;

// Turns a share link of one of the two cloud-storage services into the package's direct
// address by loading the service's pages in a hidden page and reading them. parse() blocks
// its caller (a local event loop runs) and gives the address or "error: can't parse address".
//
// One resolution at a time: a parse() started while another waits is refused with the error
// text, so no resolution ever reads another's page. Every load and script call has a time-out.
// The hidden page lives on an off-the-record profile of its own, made at the first parse().
class AddressParser : public QObject, public ShareLinkResolver
{
    Q_OBJECT
public:
    static const QString ErrorText;
    static constexpr int DefaultTimeoutMs = 30000;

    explicit AddressParser(QObject *parent = nullptr);
    ~AddressParser() override;

    QString parse(const QString &address);

    // ShareLinkResolver: an http or https address on one of the services' hosts (a subdomain
    // too; where the setting names a port, on that port).
    bool accepts(const QUrl &url) const override;
    QString resolve(const QString &shareLink) override { return parse(shareLink); }

    // The services' host names (a port may follow).
    QString host115() const { return m_host115; }
    QString loginHost115() const { return m_loginHost115; }
    QString hostDBank() const { return m_hostDBank; }
    void setHosts(const QString &host115, const QString &loginHost115, const QString &hostDBank);
    void setTimeout(int ms) { m_timeoutMs = ms; }
    // Tests only: accept any certificate of a loopback host (their TLS server's own).
    void setAcceptLoopbackCertificates(bool accept) { m_acceptLoopbackCertificates = accept; }

    // Used by the two resolvers on the hidden page. Each waits with the time-out.
    // A load that fails still counts as completed; the read that follows decides.
    bool load(const QWebEngineHttpRequest &request);
    // The body's inner HTML; for a text document (a body holding only a PRE) the PRE's.
    QString bodyHtml();
    // Runs a script in the page; an invalid value on a time-out.
    QVariant runScript(const QString &source);

    // Script text that reads object[name] / calls object[name](args...). Names and
    // arguments are given as script values (JSON), never pasted as source.
    static QString getScriptProperty(const QString &object, const QString &name);
    static QString invokeScriptMethod(const QString &object, const QString &name, const QVariantList &args = {});

signals:
    void loadComplete();

private:
    QWebEnginePage *page();

    QWebEngineProfile *m_profile = nullptr;
    QWebEnginePage *m_page = nullptr;
    Parser115 *m_parser115;
    ParserDBank *m_parserDBank;
    QString m_host115;
    QString m_loginHost115;
    QString m_hostDBank;
    int m_timeoutMs = DefaultTimeoutMs;
    bool m_acceptLoopbackCertificates = false;
    bool m_busy = false;
};
