#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

class LocalStoreServer;
struct StoreRequest;

// One app the local store carries.
struct StoreApp
{
    QString id; // the store's id ("1001")
    QString bundleId;
    QString name;
    QString version;
    QString category; // "games.actiongames", "soft.utilities", ...; link replies carry its
                      // group as people read it ("游戏", "软件")
    QString company;
    QString description;
    QString time; // date of the last change, as the feed shows it
    QString fileName; // the package's name in its address ("SampleApp1.ipa")
};

// The store's content for the local store, and the endpoints of the store's web and API
// servers that serve it from fixtures made here (packages included):
//
// web server   /index.aspx, /AppByCategory.aspx, /SearchResult.aspx   store pages with ":mavik*"
//              /Detail.aspx, /UserFeedback.aspx                       download links and loadingEnd()
//              /pages/markers.html                                    marker variants
//              /DownloadLink.aspx?id=ID, /DirectDownload.aspx?id=ID   the link reply (variant=notroot,
//                                                                     empty, nested, duplicate, spaces, error)
//              /packages/NAME                                         packages (.ipa), with ranges
//              /icons/ID.png                                          app icons
// API server   /api/UpgradeAppList.aspx (POST "BundleId=a;b;")       update check
//              /API/ZEZuzRecommend.aspx[?count=N], /API/ZEZuzReview.aspx[?count=N]   feeds
//              /api/pcwebversion.aspx, /ZEZuzUpdate/Upgrade.exe       client version (with the updater's
//                                                                     SHA-256) and updater
//              /API/UserInfo.ashx, /API/TimeLog.ashx                  statistics (see the request log)
//              /news/view-N.html                                      help articles
//
// Both servers share one address; the misbehaviours of LocalStoreServer apply to all of them.
class StoreCatalog : public QObject
{
    Q_OBJECT
public:
    // Registers the endpoints on the server (which becomes the parent) with 24 sample apps.
    explicit StoreCatalog(LocalStoreServer *server);

    QList<StoreApp> apps() const { return m_apps; }
    void setApps(const QList<StoreApp> &apps);
    void addApp(const StoreApp &app);
    const StoreApp *app(const QString &id) const;
    const StoreApp *appByBundleId(const QString &bundleId) const;

    // The newest client version the version query answers ("1.0.0.0": no update).
    QString clientVersion() const { return m_clientVersion; }
    void setClientVersion(const QString &version) { m_clientVersion = version; }

    // The package of an app as served (made on first use); empty when the app is unknown.
    QByteArray packageBytes(const QString &id);
    QString packagePath(const QString &id);
    // The bytes served as the updater program (built-in fixture bytes unless set).
    static QByteArray updaterBytes();
    QByteArray servedUpdater() const { return m_updaterBytes; }
    void setUpdaterBytes(const QByteArray &bytes) { m_updaterBytes = bytes; }
    // The updater's SHA-256 the version reply carries in its "sha256" child: by default the
    // digest of the served bytes; "" leaves the child out (as older replies do).
    void setUpdaterDigest(const QString &hex)
    {
        m_updaterDigest = hex;
        m_digestSet = true;
    }
    // The download page address in the version reply's "url" (by default the updater's address).
    void setDownloadPageUrl(const QString &url) { m_downloadPageUrl = url; }

    static QList<StoreApp> sampleApps();

private:
    QString baseFor(const StoreRequest &request) const;
    QByteArray storePage(const StoreRequest &request, const QString &title, const QList<StoreApp> &apps) const;
    QByteArray linkReply(const StoreRequest &request);
    QByteArray upgradeList(const StoreRequest &request) const;
    QByteArray recommendFeed(const StoreRequest &request) const;
    QByteArray reviewFeed(const StoreRequest &request) const;
    QByteArray versionReply(const StoreRequest &request) const;
    QByteArray markerPage() const;

    LocalStoreServer *m_server;
    QList<StoreApp> m_apps;
    QString m_clientVersion = QStringLiteral("1.0.0.0");
    QByteArray m_updaterBytes = updaterBytes();
    QString m_updaterDigest;
    bool m_digestSet = false;
    QString m_downloadPageUrl;
    QTemporaryDir m_packages;
    QHash<QString, QString> m_packagePaths;
};
