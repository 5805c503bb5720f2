/*
 * Resolves share links with a real AddressParser whose three hosts point at local servers: a plain
 * HTTP one serves the 115 and DBank pages, and a TLS one serves the login. initTestCase builds
 * servers, routes and parser once, and the ports must be known before the parser gets its hosts.
 * init then clears the recorded requests and the stored account before each test and data row, so
 * tests may count requests from zero. The tests on plain text call static functions and use
 * neither server. The parser is shared by the rest, so a test that changes its time-out has to set
 * it back.
 */
#include "addressparser.h"
#include "localstoreserver.h"
#include "parser115.h"
#include "serviceslot.h"
#include "settings.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
// Holds characters that carry meaning in a form body or an address, and one outside ASCII. Sent
// unescaped, the first ampersand would end the field, formValue() would return one letter, and the
// login route would answer with its "wrong" page.
const QString Password = QStringLiteral("p&w=d+#中");

StoreResponse html(const QByteArray &body)
{
    return StoreResponse::text(200, "text/html; charset=utf-8",
                               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body
                                   + "</body></html>");
}

// Both arguments go in as script source, not as quoted strings, so a caller can pass an object
// with a function in it. The page then has two globals, dbank and globallinkdata.
QByteArray dbankPage(const QByteArray &crt, const QByteArray &data)
{
    return "<script>var dbank = { crt: " + crt + " }; var globallinkdata = { data: " + data + " };</script>";
}
// A value of a form-encoded body, keys compared decoded.
QString formValue(const QByteArray &body, const QString &key)
{
    // Latin-1 keeps each byte as it is, and the full decoding then turns the percent escapes into
    // UTF-8 text. QUrlQuery leaves a plus sign alone rather than reading it as a space.
    const auto items = QUrlQuery(QString::fromLatin1(body)).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first == key)
            return item.second;
    }
    // A missing key compares equal to an empty value.
    return QString();
}

// Joins its two arguments with a bar, so the result shows which values were passed and in which
// order: with Data below it gives "U1|K1".
const QByteArray Crt = "{ decrypt: function (u, k) { return u + '|' + k; } }";
const QByteArray Data = "{ encryKey: 'K1', resource: { files: [ { downloadurl: 'U1' } ] } }";
}

class TestAddressParser : public QObject
{
    Q_OBJECT

    LocalStoreServer *server = nullptr;
    LocalStoreServer *loginServer = nullptr;
    AddressParser *parser = nullptr;
    // Holds the certificate and key files, and is removed together with the test object.
    QTemporaryDir dir;

    QString at(const QString &pathAndQuery) const { return server->url(pathAndQuery).toString(); }
    // The DBank host is the same server under another name.
    QString dbankAt(const QString &pathAndQuery) const
    {
        return QStringLiteral("http://localhost:%1%2").arg(server->port()).arg(pathAndQuery);
    }

private slots:
    void initTestCase()
    {
        server = new LocalStoreServer(this);
        // Each key is the last path part of a row in resolutions_data. All but "ok" break one
        // step: globallinkdata is absent, resource is a string, or decrypt returns a number or an
        // empty string.
        const QHash<QString, QByteArray> dbank{
            {"ok", dbankPage(Crt, Data)},
            {"nodata", "<script>var dbank = { crt: " + Crt + " };</script>"},
            {"notobject", dbankPage(Crt, "{ encryKey: 'K1', resource: 'files' }")},
            {"number", dbankPage("{ decrypt: function (u, k) { return 5; } }", Data)},
            {"empty", dbankPage("{ decrypt: function (u, k) { return ''; } }", Data)},
        };
        // The prefix "/dbank/" has 7 characters, so mid(7) turns "/dbank/ok" into "ok". The table
        // is captured by copy because the handler runs long after this function has returned.
        server->addRoute(QStringLiteral("/dbank/"),
                         [dbank](const StoreRequest &r) { return html(dbank.value(r.path.mid(7))); });
        // The fmt value of the share link is copied into the status address, so a test row picks
        // the status document through its link: "/115/share?fmt=plain" leads to
        // "/115/status?fmt=plain".
        server->addRoute(QStringLiteral("/115/share"), [](const StoreRequest &r) {
            // Two address markers before the request marker: the second one's piece is used.
            return html("<script>$.ajax({ url: \"/wrong\", data: 1 });\n$.ajax({ url: \"/115/status?fmt="
                        + r.queryValue("fmt").toUtf8() + "\", type: \"GET\", url: \"/after\" });</script>");
        });
        // A page without any address marker, which is what sends the parser on to the login when
        // an account is stored.
        server->addRoute(QStringLiteral("/115/noshare"), [](const StoreRequest &) { return html("<p>请登录</p>"); });
        // The same address in two spellings: a bare ampersand as plain text and an escaped one
        // inside HTML. Both must resolve to one link. The third form has no state field and must
        // give the error text.
        server->addRoute(QStringLiteral("/115/status"), [](const StoreRequest &r) {
            const QString fmt = r.queryValue("fmt");
            if (fmt == "plain")
                return StoreResponse::text(200, "text/plain", "{\"state\":true,\"url\":\"\\/\\/x\\/f?a=1&b=2\"}");
            if (fmt == "nostate")
                return html("{\"ok\":true,\"url\":\"\\/\\/x\\/f\"}");
            return html("{\"state\":true,\"url\":\"\\/\\/x\\/f?a=1&amp;b=2\"}");
        });
        // The status document the login's argument leads to.
        server->addRoute(QStringLiteral("/"), [](const StoreRequest &r) {
            // Both values are checked, so only the argument handed out by the login page gets the
            // document.
            if (r.queryValue("ct") != "download" || r.queryValue("pickcode") != "abc")
                return LocalStoreServer::errorPage(404);
            return html("{\"state\":true,\"file\":\"a.ipa\",\"url\":\"http:\\/\\/files.example\\/a.ipa\"}");
        });
        // Must come before the parser's hosts are set, since they contain the port.
        QVERIFY(server->listen());

        // The login over TLS, with a certificate made here.
        QVERIFY(dir.isValid());
        const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
        // Needs the openssl program on the path. The key is left without a passphrase so that
        // QSslKey can read it directly, and the address is listed as an alternative name because
        // the parser reaches the server by IP address. A program that cannot be started gives a
        // negative code, which fails here too.
        QCOMPARE(QProcess::execute("openssl",
                                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
                 0);
        QFile c(cert), k(key);
        QVERIFY(c.open(QIODevice::ReadOnly) && k.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(c.readAll()));
        // The algorithm has to match the rsa:2048 key requested above; the encoding defaults to
        // PEM.
        tls.setPrivateKey(QSslKey(k.readAll(), QSsl::Rsa));
        loginServer = new LocalStoreServer(this);
        loginServer->useTls(tls);
        // Method, account and password must all match after decoding. The good answer repeats the
        // posted goto value as the second argument of the call; the other page has no such call,
        // so no argument can be read from it.
        loginServer->addRoute(QStringLiteral("/"), [](const StoreRequest &r) {
            if (r.method != "POST" || formValue(r.body, "login[account]") != "user@x"
                || formValue(r.body, "login[passwd]") != Password)
                return html("<p>wrong</p>");
            return html("<script>GetMyDownloadAddress('pickcode=abc','" + formValue(r.body, "goto").toUtf8()
                        + "');</script>");
        });
        QVERIFY(loginServer->listen());

        parser = new AddressParser(this);
        // The order is the 115 host, the login host, the DBank host. The first and the last share
        // a port and differ only in the host name.
        parser->setHosts(QStringLiteral("127.0.0.1:%1").arg(server->port()),
                         QStringLiteral("127.0.0.1:%1").arg(loginServer->port()),
                         QStringLiteral("localhost:%1").arg(server->port()));
        // The certificate made above is self-signed, so ordinary verification would reject it.
        parser->setAcceptLoopbackCertificates(true);
    }
    void init()
    {
        // Runs before every test function and every data row. With the account emptied, only a
        // test that stores one itself can reach the login.
        server->clearRequests();
        loginServer->clearRequests();
        ServiceSlot<Settings>::make()->setAccount115(QString());
        ServiceSlot<Settings>::make()->setPwd115(QString());
    }

    void textReading_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("link");
        // Three changes at once: the escaped slashes are unescaped, the entity becomes a bare
        // ampersand, and "http:" is put before the two slashes.
        QTest::newRow("escaped, &amp;") << "{\"state\":true,\"url\":\"\\/\\/x\\/f?a=1&amp;b=2\"}"
                                        << "http://x/f?a=1&b=2";
        QTest::newRow("port") << "{\"state\":1,\"url\":\"//host:8080/f\"}"
                              << "http:8080/f";
        QTest::newRow("no state") << "{\"url\":\"\\/\\/x\\/f\"}"
                                  << "";
        QTest::newRow("empty last field") << "{\"state\":true,\"url\":\"\"}"
                                          << "";
    }
    void textReading()
    {
        QFETCH(QString, status);
        QTEST(Parser115::linkFromStatusDocument(status), "link");
    }
    // The address nearest before the request type wins, so "/b?c=1" is chosen over "/a", and
    // without a type there is no path. The login argument is the first quoted one, and a call cut
    // off before its end gives none.
    void sharePageAndLoginText()
    {
        QCOMPARE(Parser115::statusPathFromSharePage("url: \"/a\", url: \"/b?c=1\",\n type: \"GET\""),
                 QStringLiteral("/b?c=1"));
        QCOMPARE(Parser115::statusPathFromSharePage("url: \"/a\""), QString());
        QCOMPARE(Parser115::argumentFromLoginPage("x GetMyDownloadAddress('p=1&q=2','y') z"),
                 QStringLiteral("p=1&q=2"));
        QCOMPARE(Parser115::argumentFromLoginPage("GetMyDownloadAddress('p=1'"), QString());
    }
    // Member names go into brackets as double-quoted strings. In the argument only the double
    // quote gains a backslash; the single quote needs none.
    void scriptText()
    {
        // Names and arguments are script values: quotes in them cannot end the string.
        QCOMPARE(AddressParser::invokeScriptMethod("o", "f", {QStringLiteral("a'\"); x(")}),
                 QStringLiteral("o[\"f\"](\"a'\\\"); x(\")"));
        QCOMPARE(AddressParser::getScriptProperty("w", "0"), QStringLiteral("w[\"0\"]"));
    }

    void neitherHostLoadsNothing()
    {
        QCOMPARE(parser->parse(QStringLiteral("http://example.org/s/1")), AddressParser::ErrorText);
        // Holds only because init() emptied the request list.
        QVERIFY(server->requests().isEmpty());
    }

    void resolutions_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("result");
        QTest::newRow("dbank") << dbankAt("/dbank/ok") << "U1|K1";
        QTest::newRow("dbank missing name") << dbankAt("/dbank/nodata") << AddressParser::ErrorText;
        QTest::newRow("dbank not an object") << dbankAt("/dbank/notobject") << AddressParser::ErrorText;
        QTest::newRow("dbank number result") << dbankAt("/dbank/number") << AddressParser::ErrorText;
        QTest::newRow("dbank empty result") << dbankAt("/dbank/empty") << AddressParser::ErrorText;
        QTest::newRow("115 html status") << at("/115/share?fmt=html") << "http://x/f?a=1&b=2";
        QTest::newRow("115 text status") << at("/115/share?fmt=plain") << "http://x/f?a=1&b=2";
        QTest::newRow("115 no state") << at("/115/share?fmt=nostate") << AddressParser::ErrorText;
        // The link is on the 115 host and carries a DBank address in its query. The 115 result
        // shows which host wins when both appear.
        QTest::newRow("both hosts: 115") << at("/115/share?fmt=html&from=") + dbankAt("/dbank/ok")
                                         << "http://x/f?a=1&b=2";
    }
    void resolutions()
    {
        QFETCH(QString, link);
        QTEST(parser->parse(link), "result");
    }

    // The whole path: the share page has no marker, so the stored account is posted to the TLS
    // server, its page yields "pickcode=abc", and the status document asked for with that argument
    // holds the final link.
    void loginOverTls()
    {
        ServiceSlot<Settings>::make()->setAccount115(QStringLiteral("user@x"));
        ServiceSlot<Settings>::make()->setPwd115(Password);
        const QString link = at("/115/noshare?id=7&k=v");
        const QString got = parser->parse(link);
        const QList<StoreRequest> logins = loginServer->requests();
        const QList<StoreRequest> posts = loginServer->requests("POST");
        QCOMPARE(posts.size(), 1);
        // The link contains a question mark and an ampersand, so it arrives whole only if it was
        // escaped in the body.
        QCOMPARE(formValue(posts[0].body, "goto"), link);
        // The secret is in no address the servers saw.
        const QByteArray encoded = QUrl::toPercentEncoding(Password);
        // Looks for the raw password, its percent-encoded form and the field name, since a form
        // sent by address could show up as any of them.
        for (const StoreRequest &r : server->requests() + logins) {
            QVERIFY(!r.target.contains(Password.toUtf8()));
            QVERIFY(!r.target.contains(encoded));
            QVERIFY(!r.target.contains("passwd"));
        }
        QStringList statusAsked;
        for (const StoreRequest &r : server->requests("GET")) {
            if (r.queryValue("ct") == "download")
                statusAsked << r.queryValue("pickcode");
        }
        // The argument from the login page was used exactly once.
        QCOMPARE(statusAsked, QStringList{"abc"});
        QCOMPARE(got, QStringLiteral("http://files.example/a.ipa"));
    }

    void noAccountNoLogin()
    {
        QCOMPARE(parser->parse(at("/115/noshare")), AddressParser::ErrorText);
        QVERIFY(loginServer->requests("POST").isEmpty());
    }

    // The wait for a page that is slower than the parser's time-out ends at the time-out, not
    // with the page, and the next resolution works.
    void pageThatNeverCompletesTimesOut()
    {
        // The page is delayed by 20 * 800 = 16000 ms. A wait that lasted until the page came would
        // return "U1|K1" instead of the error text.
        constexpr int kTimeoutMs = 800;
        parser->setTimeout(kTimeoutMs);
        const QString slowPage = dbankAt(QStringLiteral("/dbank/ok?delay=%1").arg(20 * kTimeoutMs));
        QVERIFY2(parser->parse(slowPage) == AddressParser::ErrorText, "the wait for the page outlasts the time-out");
        // Back to the program's own time-out: a page on a busy machine takes its time.
        parser->setTimeout(AddressParser::DefaultTimeoutMs);
        QCOMPARE(parser->parse(dbankAt("/dbank/ok")), QStringLiteral("U1|K1"));
    }

    // A second resolution asked for while one waits never gets the first one's page.
    void secondResolutionWhileOneWaits()
    {
        // The timer fires inside the first parse(), which keeps handling events while its page is
        // held for 600 ms. The inner call must return the error text and leave the outer result
        // intact. If the timer never fired, the string would stay empty and the last comparison
        // would fail.
        QString second;
        QTimer::singleShot(100, this, [&] { second = parser->parse(at("/115/share?fmt=plain")); });
        QCOMPARE(parser->parse(dbankAt("/dbank/ok?delay=600")), QStringLiteral("U1|K1"));
        QCOMPARE(second, AddressParser::ErrorText);
    }
};

// The .moc file included below holds the meta-object code, which a Q_OBJECT class declared in a
// .cpp file needs in order to link.
QTEST_MAIN(TestAddressParser)
#include "tst_addressparser.moc"
