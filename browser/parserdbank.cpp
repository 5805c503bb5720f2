/*
 * Resolves a share link with one page load and one script. The script walks the page's own objects
 * to the first file's address and key, then has the page's decrypt function turn them into the
 * direct link. Every way it can fail ends in an empty string, so parse() needs a single test.
 */
#include "parserdbank.h"

#include "addressparser.h"

#include <QWebEngineHttpRequest>

ParserDBank::ParserDBank(AddressParser *parent)
    : QObject(parent)
    , m_parser(parent)
{
}

QString ParserDBank::resolveScript()
{
    // The first arg() call fills %1 to %9 and leaves the two-digit marks %10 and %11 to the
    // second. Index "0" is written files["0"], which reads an array and a plain object alike.
    auto prop = &AddressParser::getScriptProperty;
    // Every step but the two values must be an object for the next one to go on.
    return QStringLiteral("(function () { try {"
                          " function obj(x) { return typeof x === 'object' && x !== null; }"
                          " var dbank = %1; if (!obj(dbank)) return '';"
                          " var crt = %2; if (!obj(crt)) return '';"
                          " var g = %3; if (!obj(g)) return '';"
                          " var data = %4; if (!obj(data)) return '';"
                          " var key = %5;"
                          " var resource = %6; if (!obj(resource)) return '';"
                          " var files = %7; if (!obj(files)) return '';"
                          " var file = %8; if (!obj(file)) return '';"
                          " var url = %9;"
                          " if (typeof %10 !== 'function') return '';"
                          " var r = %11;"
                          " return typeof r === 'string' ? r : '';"
                          " } catch (e) { return ''; } })()")
        .arg(prop(QStringLiteral("window"), QStringLiteral("dbank")),
             prop(QStringLiteral("dbank"), QStringLiteral("crt")),
             prop(QStringLiteral("window"), QStringLiteral("globallinkdata")),
             prop(QStringLiteral("g"), QStringLiteral("data")),
             prop(QStringLiteral("data"), QStringLiteral("encryKey")),
             prop(QStringLiteral("data"), QStringLiteral("resource")),
             prop(QStringLiteral("resource"), QStringLiteral("files")),
             prop(QStringLiteral("files"), QStringLiteral("0")),
             prop(QStringLiteral("file"), QStringLiteral("downloadurl")))
        .arg(prop(QStringLiteral("crt"), QStringLiteral("decrypt")),
             // decrypt(downloadurl, encryKey): the values stay script values, never text.
             prop(QStringLiteral("crt"), QStringLiteral("decrypt")) + QStringLiteral("(url, key)"));
}

bool ParserDBank::parse(QString &link)
{
    // This is false only when the wait timed out or the page went away. An error page passes, and
    // the script then finds no dbank object.
    if (!m_parser->load(QWebEngineHttpRequest(QUrl(link, QUrl::TolerantMode))))
        return false;
    const QVariant result = m_parser->runScript(resolveScript());
    // A time-out gives an invalid value and a missing step an empty string; both leave link as it
    // was.
    if (result.typeId() != QMetaType::QString || result.toString().isEmpty())
        return false;
    link = result.toString();
    return true;
}
