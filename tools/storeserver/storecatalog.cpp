/*
 * Answers the store's requests from a list of apps held in memory. The constructor registers one
 * handler per address; the handlers read the catalog's members when a request arrives, so a change
 * made through a setter shows in the next reply. Pages are built from HTML templates and the other
 * documents through xmlDocument(). Packages are written to a temporary folder when first needed,
 * by a download or by a link reply that has to state the size, and their paths are kept for later
 * requests.
 */
#include "storecatalog.h"

#include "appicon.h"
#include "cgbifixture.h"
#include "ipabuilder.h"
#include "localstoreserver.h"
#include "packagebytes.h"
#include "plistfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <memory>

namespace {
// Escapes double quotes as well as angle brackets and ampersands, so the result also fits inside
// the double-quoted attributes of storePage().
QString html(const QString &text)
{
    return text.toHtmlEscaped();
}

// Runs body between the start and the end of the document. It is called before this function
// returns, so the callers' lambdas can capture their locals by reference.
QByteArray xmlDocument(const std::function<void(QXmlStreamWriter &)> &body)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    body(xml);
    xml.writeEndDocument();
    return out;
}

StoreResponse xmlResponse(const QByteArray &body)
{
    return StoreResponse::text(200, "text/xml; charset=utf-8", body);
}

// The body must already be UTF-8, because the header declares it.
StoreResponse htmlResponse(const QByteArray &body)
{
    return StoreResponse::text(200, "text/html; charset=utf-8", body);
}

// A missing, unreadable or negative count gives the fallback, while 0 is accepted and makes an
// empty feed.
int countFrom(const StoreRequest &request, int fallback)
{
    bool ok = false;
    const int count = request.queryValue(QStringLiteral("count")).toInt(&ok);
    return ok && count >= 0 ? count : fallback;
}

// The category as the store's link replies name it to people: the group of the key
// ("games.actiongames" is "游戏", "soft.utilities" is "软件").
QString displayCategory(const QString &key)
{
    if (key.startsWith(QLatin1String("games")))
        return QStringLiteral("游戏");
    if (key.startsWith(QLatin1String("soft")))
        return QStringLiteral("软件");
    return key;
}

// Counts 1048576 bytes to the megabyte and keeps two decimals: 1572864 bytes become "1.50".
QString sizeInMegabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 2);
}
}

// The handlers capture this, so the catalog must exist for as long as the server answers requests;
// being the server's child ties the two lifetimes together.
StoreCatalog::StoreCatalog(LocalStoreServer *server)
    : QObject(server)
    , m_server(server)
    , m_apps(sampleApps())
{
    // Builds the handler for one kind of list page: filter decides for each app whether it is
    // shown. Title and filter are captured by value because the handler runs long after the
    // constructor has returned.
    auto page = [this](const QString &title, auto filter) {
        return [this, title, filter](const StoreRequest &request) {
            QList<StoreApp> shown;
            for (const StoreApp &a : std::as_const(m_apps)) {
                if (filter(request, a))
                    shown.append(a);
            }
            return htmlResponse(storePage(request, title, shown));
        };
    };
    // No category, or "all", lets every app through. For "games.all" the last three letters are
    // cut and "games." is compared as a prefix; the dot stays, so a group whose name merely begins
    // with "games" does not match. Other values must equal the app's category exactly.
    auto inCategory = [](const StoreRequest &request, const StoreApp &a) {
        const QString category = request.queryValue(QStringLiteral("category"));
        if (category.isEmpty() || category == QLatin1String("all"))
            return true;
        if (category.endsWith(QLatin1String(".all")))
            return a.category.startsWith(category.chopped(3));
        return a.category == category;
    };
    server->addRoute(QStringLiteral("/index.aspx"), page(QStringLiteral("Tessaly 应用商店"), inCategory));
    server->addRoute(QStringLiteral("/AppByCategory.aspx"), page(QStringLiteral("分类"), inCategory));
    // An empty SearchKey is contained in any name, so a search without a term lists all the apps.
    server->addRoute(QStringLiteral("/SearchResult.aspx"),
                     page(QStringLiteral("搜索结果"), [](const StoreRequest &request, const StoreApp &a) {
                         return a.name.contains(request.queryValue(QStringLiteral("SearchKey")), Qt::CaseInsensitive);
                     }));
    // An unknown id gives a normal page with an empty list, not a 404.
    server->addRoute(QStringLiteral("/Detail.aspx"),
                     page(QStringLiteral("应用详情"), [](const StoreRequest &request, const StoreApp &a) {
                         return a.id == request.queryValue(QStringLiteral("id"));
                     }));
    server->addRoute(QStringLiteral("/UserFeedback.aspx"), [](const StoreRequest &) {
        return htmlResponse("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>意见反馈</title></head>"
                            "<body><form method=\"post\"><textarea name=\"text\"></textarea></form></body></html>\n");
    });
    server->addRoute(QStringLiteral("/pages/markers.html"),
                     [this](const StoreRequest &) { return htmlResponse(markerPage()); });

    auto link = [this](const StoreRequest &request) { return xmlResponse(linkReply(request)); };
    server->addRoute(QStringLiteral("/DownloadLink.aspx"), link);
    server->addRoute(QStringLiteral("/DirectDownload.aspx"), link);

    server->addRoute(QStringLiteral("/packages/"), [this](const StoreRequest &request) {
        // Section 2 is what follows the second slash: "/packages/SampleApp1.ipa" gives
        // "SampleApp1.ipa".
        const QString name = request.path.section(QLatin1Char('/'), 2);
        for (const StoreApp &a : std::as_const(m_apps)) {
            if (a.fileName == name) {
                // The reader function below shares ownership of the open file, so the file
                // outlives this handler and closes when the last copy of the reader goes. If the
                // package could not be made, the path is empty, opening fails and the reply is a
                // 500.
                auto file = std::make_shared<QFile>(packagePath(a.id));
                if (!file->open(QIODevice::ReadOnly))
                    return LocalStoreServer::errorPage(500);
                return StoreResponse::content("application/octet-stream", file->size(),
                                              [file](char *to, qint64 offset, qint64 len) {
                                                  // Seeks before each read, so ranges can be asked for
                                                  // in any order. A short read counts as a failure.
                                                  return file->seek(offset) && file->read(to, len) == len;
                                              });
            }
        }
        return LocalStoreServer::errorPage(404);
    });
    server->addRoute(QStringLiteral("/icons/"), [this](const StoreRequest &request) {
        // Only the name without its last extension is used: "/icons/1001.png" gives "1001".
        const QString id = QFileInfo(request.path).completeBaseName();
        if (!app(id))
            return LocalStoreServer::errorPage(404);
        // Turns off the cgbi option for the web pages; the icons inside the packages come from the
        // same function with its default options.
        CgbiOptions standard;
        standard.cgbi = false;
        return StoreResponse::text(200, "image/png", makeCgbiPng(AppIcon::image(id, 57, AppIcon::Rounded), standard));
    });

    server->addRoute(QStringLiteral("/api/UpgradeAppList.aspx"),
                     [this](const StoreRequest &request) { return xmlResponse(upgradeList(request)); });
    server->addRoute(QStringLiteral("/API/ZEZuzRecommend.aspx"),
                     [this](const StoreRequest &request) { return xmlResponse(recommendFeed(request)); });
    server->addRoute(QStringLiteral("/API/ZEZuzReview.aspx"),
                     [this](const StoreRequest &request) { return xmlResponse(reviewFeed(request)); });
    server->addRoute(QStringLiteral("/api/pcwebversion.aspx"),
                     [this](const StoreRequest &request) { return xmlResponse(versionReply(request)); });
    server->addRoute(QStringLiteral("/ZEZuzUpdate/Upgrade.exe"), [this](const StoreRequest &) {
        // The reader keeps its own reference to these bytes, so setUpdaterBytes() during a
        // download does not change the content or the length already announced.
        const QByteArray bytes = m_updaterBytes;
        return StoreResponse::content("application/octet-stream", bytes.size(),
                                      [bytes](char *to, qint64 offset, qint64 len) {
                                          // Has no bounds check of its own: offset and len must
                                          // lie within the size passed to content().
                                          memcpy(to, bytes.constData() + offset, size_t(len));
                                          return true;
                                      });
    });
    auto statistics = [](const StoreRequest &request) {
        if (request.method != "POST")
            return LocalStoreServer::errorPage(405);
        return StoreResponse::text(200, "text/plain; charset=utf-8", "1");
    };
    server->addRoute(QStringLiteral("/API/UserInfo.ashx"), statistics);
    server->addRoute(QStringLiteral("/API/TimeLog.ashx"), statistics);
    server->addRoute(QStringLiteral("/news/"), [](const StoreRequest &request) {
        // The name comes from the request's path, so it is escaped before it goes into the page.
        // Any name gets an article, which is why the links of reviewFeed() need no list behind
        // them.
        const QString name = html(QFileInfo(request.path).completeBaseName());
        return htmlResponse(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>帮助 %1</title>"
                                           "</head><body><h1>帮助 %1</h1><p>如何安装应用。</p></body></html>\n")
                                .arg(name)
                                .toUtf8());
    });
}

// Makes apps 1001 to 1024, the same on each call. App 7 has id "1007", version "1.7.0", date
// "2013-05-07" and, as 7 % 6 is 1, the category "soft.utilities". Each fourth app has a Chinese
// name and file name, which takes non-ASCII text through the XML, the package addresses and the
// property lists.
QList<StoreApp> StoreCatalog::sampleApps()
{
    static const QStringList categories = {
        QStringLiteral("games.actiongames"), QStringLiteral("soft.utilities"), QStringLiteral("games.puzzlegames"),
        QStringLiteral("soft.photovideo"),   QStringLiteral("soft.music"),     QStringLiteral("games.racinggames"),
    };
    QList<StoreApp> apps;
    for (int i = 1; i <= 24; ++i) {
        StoreApp a;
        a.id = QString::number(1000 + i);
        a.bundleId = QStringLiteral("com.varnel.sample%1").arg(i);
        a.name = i % 4 == 0 ? QStringLiteral("示例游戏 %1").arg(i) : QStringLiteral("Sample App %1").arg(i);
        a.version = QStringLiteral("1.%1.0").arg(i);
        a.category = categories.at(i % categories.size());
        a.company = QStringLiteral("Varnel Labs");
        a.description = QStringLiteral("第 %1 个示例应用。").arg(i);
        a.time = QStringLiteral("2013-05-%1").arg(i, 2, 10, QLatin1Char('0'));
        a.fileName = i % 4 == 0 ? QStringLiteral("示例游戏%1.ipa").arg(i) : QStringLiteral("SampleApp%1.ipa").arg(i);
        apps.append(a);
    }
    return apps;
}

// Forgets the known package paths, because an id may now stand for different data; the next
// packagePath() call builds the package again. Pointers obtained from app() or appByBundleId()
// must not be used after this.
void StoreCatalog::setApps(const QList<StoreApp> &apps)
{
    m_apps = apps;
    m_packagePaths.clear();
}

// Drops the path kept for this id, so its package is built afresh. Appending can move the list's
// elements, which ends the life of pointers obtained from app() earlier.
void StoreCatalog::addApp(const StoreApp &app)
{
    m_apps.append(app);
    m_packagePaths.remove(app.id);
}

// Returns the first match, or null for an unknown id. The pointer leads into m_apps and is good
// only until that list changes.
const StoreApp *StoreCatalog::app(const QString &id) const
{
    for (const StoreApp &a : m_apps) {
        if (a.id == id)
            return &a;
    }
    return nullptr;
}

// Works like app(), with an exact, case-sensitive comparison of the bundle identifier.
const StoreApp *StoreCatalog::appByBundleId(const QString &bundleId) const
{
    for (const StoreApp &a : m_apps) {
        if (a.bundleId == bundleId)
            return &a;
    }
    return nullptr;
}

// Returns the path of the app's package, building the file if there is none yet. The result is
// empty when the id is unknown, the temporary folder could not be created or writing failed;
// callers see that as a file that does not open or has size 0.
QString StoreCatalog::packagePath(const QString &id)
{
    const StoreApp *a = app(id);
    if (!a || !m_packages.isValid())
        return QString();
    const auto known = m_packagePaths.constFind(id);
    // A remembered path counts only while its file is still there; otherwise the package is built
    // again.
    if (known != m_packagePaths.constEnd() && QFileInfo::exists(*known))
        return *known;

    // For id "1001" this is "Sample1001", and the folder becomes "Payload/Sample1001.app/". The
    // property list and the archive entry both take the executable's name from here, so they stay
    // in agreement.
    const QByteArray exe = QStringLiteral("Sample%1").arg(a->id).toUtf8();
    // From here on app is the folder inside the archive and hides the method app().
    const QByteArray app = "Payload/" + exe + ".app/";
    // Identifier and version are the values that linkReply() and upgradeList() report, so an
    // installed sample can be matched with the store's replies.
    const QVariantMap info = {
        {QStringLiteral("CFBundleIdentifier"), a->bundleId},
        {QStringLiteral("CFBundleVersion"), a->version},
        {QStringLiteral("CFBundleShortVersionString"), a->version},
        {QStringLiteral("CFBundleDisplayName"), a->name},
        {QStringLiteral("CFBundleName"), QString::fromUtf8(exe)},
        {QStringLiteral("CFBundleExecutable"), QString::fromUtf8(exe)},
        {QStringLiteral("MinimumOSVersion"), QStringLiteral("6.0")},
        {QStringLiteral("CFBundleIconFiles"), QStringList{QStringLiteral("Icon.png"), QStringLiteral("Icon@2x.png")}},
    };
    const QVariantMap metadata = {
        {QStringLiteral("itemName"), a->name},
        {QStringLiteral("softwareVersionBundleId"), a->bundleId},
        {QStringLiteral("bundleShortVersionString"), a->version},
        {QStringLiteral("artistName"), a->company},
        {QStringLiteral("genre"),
         a->category.startsWith(QLatin1String("games")) ? QStringLiteral("Games") : QStringLiteral("Utilities")},
        {QStringLiteral("softwareSupportedDeviceIds"), QVariantList{1, 2}},
    };
    IpaBuilder builder;
    // The executable is 64 KiB of content seeded with the id, so packages of different numeric ids
    // differ. It is stored uncompressed, which keeps a package above 65536 bytes; an id that is
    // not a number gives seed 0.
    builder.add("iTunesMetadata.plist", makePlist(metadata, false))
        .add("Payload/", {})
        .add(app, {})
        .add(app + "Info.plist", makePlist(info, true))
        .add(app + "Icon.png", makeCgbiPng(AppIcon::image(a->id, 57)))
        .add(app + "Icon@2x.png", makeCgbiPng(AppIcon::image(a->id, 114)))
        .add(app + exe, PackageBytes::bytes(64 * 1024, a->id.toUInt()), IpaBuilder::Stored);
    const QString path = QDir(m_packages.path()).filePath(a->id + QStringLiteral(".ipa"));
    if (!builder.write(path))
        return QString();
    // The path is remembered only after a successful write, so a failed build is tried again on
    // the next call.
    m_packagePaths.insert(id, path);
    return path;
}

// Reads the same file that "/packages/" serves, building it if needed. A file that cannot be
// opened gives an empty array.
QByteArray StoreCatalog::packageBytes(const QString &id)
{
    QFile file(packagePath(id));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fixed seed gives the same 256 KiB in each run. It lies outside the sample ids 1001 to 1024,
// so the content is not that of a sample app's executable.
QByteArray StoreCatalog::updaterBytes()
{
    return PackageBytes::bytes(256 * 1024, 4107);
}

QString StoreCatalog::baseFor(const StoreRequest &request) const
{
    // Addresses in replies name the host the client asked for (the store may answer on
    // several loopback addresses).
    const QByteArray host = request.header("host");
    if (!host.isEmpty())
        return QStringLiteral("http://") + QString::fromLatin1(host);
    return m_server->baseUrl().toString();
}

// Builds the list page. A click on a link shows the waiting notice through showWaiting(); nothing
// in the page calls loadingEnd(), so hiding the notice is left to whoever loads the page, and
// loadingEndCount tells how often that happened.
QByteArray StoreCatalog::storePage(const StoreRequest &request, const QString &title, const QList<StoreApp> &apps) const
{
    Q_UNUSED(request);
    QString page =
        QStringLiteral(
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>\n"
            "<style>body { background: #EAF3FF; }</style>\n"
            "<script>\n"
            "var loadingEndCount = 0;\n"
            "function showWaiting() { document.getElementById('waiting').style.display = 'block'; return true; }\n"
            "function loadingEnd() { loadingEndCount++; document.getElementById('waiting').style.display = 'none'; }\n"
            "</script></head>\n<body>\n<h1>%1</h1>\n"
            "<div id=\"waiting\" style=\"display:none\">正在获取下载地址……</div>\n<ul id=\"apps\">\n")
            .arg(html(title));
    for (const StoreApp &a : apps) {
        // The four values go in with a single arg() call, so a "%1" inside an app's name is not
        // taken for a placeholder. In the download link the marker directly follows the id: if it
        // were sent along, linkReply() would look for "1001:mavik*" and find no app. In the
        // install link it follows the zezuz value, so the id stays intact.
        page += QStringLiteral(
                    "<li class=\"app\" data-id=\"%1\"><img src=\"/icons/%1.png\" width=\"57\" height=\"57\">"
                    " <a class=\"detail\" href=\"/Detail.aspx?id=%1&amp;category=%2\">%3</a> %4"
                    " <a class=\"download\" id=\"download-%1\" href=\"/DownloadLink.aspx?id=%1:mavik*\""
                    " onclick=\"return showWaiting()\">下载</a>"
                    " <a class=\"install\" id=\"install-%1\" href=\"/DownloadLink.aspx?id=%1&amp;zezuz=omload:mavik*\""
                    " onclick=\"return showWaiting()\">下载并安装</a></li>\n")
                    .arg(html(a.id), html(a.category), html(a.name), html(a.version));
    }
    page += QStringLiteral("</ul>\n<p><a id=\"home\" href=\"/index.aspx?category=all\">首页</a>"
                           " <a id=\"plain\" href=\"/pages/markers.html\">更多</a></p>\n</body></html>\n");
    return page.toUtf8();
}

// The download links use the ids 1001 to 1007, one each, so the id that arrives tells which link
// was followed. These ids exist in the sample apps; after setApps() they may be unknown.
QByteArray StoreCatalog::markerPage() const
{
    // Every form of marker the browser has to tell apart, on a page without a query.
    return QByteArrayLiteral(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>markers</title>\n"
        "<script>var loadingEndCount = 0; function loadingEnd() { loadingEndCount++; }</script></head>\n<body>\n"
        "<a id=\"query\" href=\"/DownloadLink.aspx?id=1001:mavik*\">query</a>\n"
        "<a id=\"path\" href=\"/DownloadLink.aspx:mavik*?id=1002\">path</a>\n"
        "<a id=\"double\" href=\"/DownloadLink.aspx?id=1003:mavik*:mavik*\">double</a>\n"
        "<a id=\"upper\" href=\"/DownloadLink.aspx?id=1004:MAVIK*\">upper case</a>\n"
        "<a id=\"nomarker\" href=\"/DownloadLink.aspx?id=1005mavik\">no colon or star</a>\n"
        "<a id=\"blank\" target=\"_blank\" href=\"/DownloadLink.aspx?id=1006:mavik*\">new window</a>\n"
        "<a id=\"install\" href=\"/DownloadLink.aspx?id=1007&amp;zezuz=omload:mavik*\">install</a>\n"
        "<a id=\"category\" "
        "href=\"/AppByCategory.aspx?subcategroy=utilities&amp;category=soft.utilities\">category</a>\n"
        "</body></html>\n");
}

// Describes one app for download. The variant value selects a deliberately unusual reply for
// testing the reader; a value not handled here gives the ordinary one. Not const, because stating
// the size may build the package.
QByteArray StoreCatalog::linkReply(const StoreRequest &request)
{
    const QString variant = request.queryValue(QStringLiteral("variant"));
    // The body has no bytes at all, not even an XML declaration, though the status is still 200.
    if (variant == QLatin1String("empty"))
        return QByteArray();
    const StoreApp *a = app(request.queryValue(QStringLiteral("id")));
    const QString base = baseFor(request);
    return xmlDocument([&](QXmlStreamWriter &xml) {
        xml.writeStartElement(variant == QLatin1String("notroot") ? QStringLiteral("result") : QStringLiteral("root"));
        // An unknown id is reported inside a well-formed reply with status 200: downUrl holds text
        // beginning with "error:" and no other child follows. The error variant uses the same
        // prefix but keeps the remaining children.
        if (!a) {
            xml.writeTextElement(QStringLiteral("downUrl"), QStringLiteral("error: no such app"));
            xml.writeEndElement();
            return;
        }
        // File names may hold Chinese characters, so the name is percent-encoded as UTF-8: "示"
        // becomes "%E7%A4%BA".
        const QString packageUrl =
            base + QStringLiteral("/packages/") + QString::fromLatin1(QUrl::toPercentEncoding(a->fileName));
        xml.writeTextElement(QStringLiteral("downUrl"),
                             variant == QLatin1String("error") ? QStringLiteral("error: the package is not available")
                                                               : packageUrl);
        const QString icon = base + QStringLiteral("/icons/") + a->id + QStringLiteral(".png");
        xml.writeTextElement(QStringLiteral("iconUrl"),
                             variant == QLatin1String("spaces") ? QStringLiteral(" ") + icon.left(10)
                                     + QStringLiteral(" ") + icon.mid(10) + QStringLiteral(" ")
                                                                : icon);
        xml.writeTextElement(QStringLiteral("name"), a->name);
        xml.writeTextElement(QStringLiteral("category"), displayCategory(a->category));
        // The place matters: downUrl, iconUrl, name and category come before the nested element,
        // while size, version, company and bundleID come after it and are lost to a reader that
        // stops here.
        if (variant == QLatin1String("nested")) {
            // A child holding elements of its own ends the reading there.
            xml.writeStartElement(QStringLiteral("extra"));
            xml.writeTextElement(QStringLiteral("note"), QStringLiteral("nested"));
            xml.writeEndElement();
        }
        // Measures the real file, so the first link reply for an app also builds its package.
        // Without a package the size reads "0.00".
        xml.writeTextElement(QStringLiteral("size"), sizeInMegabytes(QFileInfo(packagePath(a->id)).size()));
        xml.writeTextElement(QStringLiteral("version"), a->version);
        xml.writeTextElement(QStringLiteral("company"), a->company);
        xml.writeTextElement(QStringLiteral("bundleID"), a->bundleId);
        if (variant == QLatin1String("duplicate"))
            xml.writeTextElement(QStringLiteral("version"), a->version + QStringLiteral(".1"));
        xml.writeEndElement();
    });
}

// Lists the store's version for each requested bundle identifier it knows, in the order of the
// request. It compares no versions; deciding whether an update is due is left to the client.
QByteArray StoreCatalog::upgradeList(const StoreRequest &request) const
{
    QByteArray body = request.body;
    // "BundleId=a;b;" loses its nine-character prefix and splits into "a", "b" and an empty last
    // piece, which the loop skips. A body without the prefix is read as the bare list.
    if (body.startsWith("BundleId="))
        body = body.mid(9);
    const QList<QByteArray> ids = body.split(';');
    return xmlDocument([&](QXmlStreamWriter &xml) {
        xml.writeStartElement(QStringLiteral("Result"));
        xml.writeStartElement(QStringLiteral("AppItems"));
        for (const QByteArray &id : ids) {
            const StoreApp *a = id.isEmpty() ? nullptr : appByBundleId(QString::fromUtf8(id));
            if (!a)
                continue;
            xml.writeStartElement(QStringLiteral("AppItem"));
            xml.writeTextElement(QStringLiteral("ID"), a->id);
            xml.writeTextElement(QStringLiteral("BundleID"), a->bundleId);
            xml.writeTextElement(QStringLiteral("Version"), a->version);
            xml.writeEndElement();
        }
        xml.writeEndElement();
        xml.writeEndElement();
    });
}

QByteArray StoreCatalog::recommendFeed(const StoreRequest &request) const
{
    // Without a usable count the feed carries the whole list; a larger count stops at the end of
    // the list.
    const int count = countFrom(request, int(m_apps.size()));
    const QString base = baseFor(request);
    return xmlDocument([&](QXmlStreamWriter &xml) {
        xml.writeStartElement(QStringLiteral("AppItems"));
        for (int i = 0; i < count && i < m_apps.size(); ++i) {
            const StoreApp &a = m_apps.at(i);
            xml.writeStartElement(QStringLiteral("AppItem"));
            xml.writeTextElement(QStringLiteral("ID"), a.id);
            xml.writeTextElement(QStringLiteral("Name"), a.name);
            xml.writeTextElement(QStringLiteral("Version"), a.version);
            // A fixed value, unlike the measured size in linkReply(), so that asking for the feed
            // does not build a package for each app.
            xml.writeTextElement(QStringLiteral("Size"), QStringLiteral("1.5"));
            xml.writeTextElement(QStringLiteral("ChineseDescription"), a.description);
            xml.writeTextElement(QStringLiteral("IconUrl"),
                                 base + QStringLiteral("/icons/") + a.id + QStringLiteral(".png"));
            xml.writeTextElement(QStringLiteral("CategoryEnglishName"), a.category);
            // This address carries no marker, unlike the links of storePage(), so it can be
            // requested as it stands.
            xml.writeTextElement(QStringLiteral("DownloadUrl"), base + QStringLiteral("/DownloadLink.aspx?id=") + a.id);
            xml.writeTextElement(QStringLiteral("ModifiTime"), a.time);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    });
}

QByteArray StoreCatalog::reviewFeed(const StoreRequest &request) const
{
    // The articles are made up on the spot, so count is not limited by the app list. A count of 2
    // gives view-40 and view-41, titled 1 and 2.
    const int count = countFrom(request, 6);
    const QString base = baseFor(request);
    return xmlDocument([&](QXmlStreamWriter &xml) {
        xml.writeStartElement(QStringLiteral("Reviews"));
        for (int i = 0; i < count; ++i) {
            xml.writeStartElement(QStringLiteral("Review"));
            xml.writeTextElement(QStringLiteral("URL"), base + QStringLiteral("/news/view-%1.html").arg(40 + i));
            xml.writeTextElement(QStringLiteral("Title"), QStringLiteral("帮助文章 %1").arg(i + 1));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    });
}

QByteArray StoreCatalog::versionReply(const StoreRequest &request) const
{
    const QString base = baseFor(request);
    return xmlDocument([&](QXmlStreamWriter &xml) {
        xml.writeStartElement(QStringLiteral("versions"));
        xml.writeStartElement(QStringLiteral("version"));
        xml.writeTextElement(QStringLiteral("name"), m_clientVersion);
        // Tests for null, not for empty: an address never set falls back to the updater, while one
        // set to "" is sent as an empty url.
        xml.writeTextElement(QStringLiteral("url"),
                             m_downloadPageUrl.isNull() ? base + QStringLiteral("/ZEZuzUpdate/Upgrade.exe")
                                                        : m_downloadPageUrl);
        // m_digestSet separates "never set" from "set to an empty text", which leaves the element
        // out. The default is computed on each request and so follows setUpdaterBytes(); a digest
        // set by hand is sent unchecked, which lets a test announce one that does not match.
        const QString digest = m_digestSet
            ? m_updaterDigest
            : QString::fromLatin1(QCryptographicHash::hash(m_updaterBytes, QCryptographicHash::Sha256).toHex());
        if (!digest.isEmpty())
            xml.writeTextElement(QStringLiteral("sha256"), digest);
        xml.writeEndElement();
        xml.writeEndElement();
    });
}
