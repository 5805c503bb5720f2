#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

template <typename Service>
class ServiceSlot;

// The client's own update: asks the store's API server for the newest client version and,
// when the user agrees, downloads the updater program and hands over to it. Downloaded code
// runs only once verified: HTTP 200, the whole body, and a SHA-256 equal to the digest the
// version reply publishes beside the version (or the one the TESSALY_UPDATER_SHA256 setting
// pins). Anything less starts nothing; where the download itself was fine but cannot be
// trusted or started, the download page opens instead. Every wait and every reply is bounded:
// the updater goes to its file as it arrives, never held whole in memory.
class UpdateSoftware : public QObject
{
    Q_OBJECT
public:
    static UpdateSoftware *instance();
    static void releaseInstance();

    // Queries the version (bounded wait) and returns the newest version, empty when unknown.
    QString getLatestVersion();
    // True when the client needs no update; queries once when the newest version is unknown.
    bool isLatestVersion();
    // The start-up step: queries in every case; asks the user only when a newer client exists
    // and the setting is 1; on a yes downloads and starts the updater. True when an updater
    // was really started.
    bool offerUpdate(int clientUpdateSetting);
    // Downloads, verifies, stores and starts the updater; true when it was started.
    bool downloadUpdater();

    QString latestVersion() const { return m_latestVersion; }
    // The download page of the version reply: an http or https address, or empty.
    QString downloadPageUrl() const { return m_downloadPageUrl; }
    QString currentVersion() const { return m_currentVersion; }
    int lastError() const { return m_lastError; }
    // The SHA-256 (lower-case hex) the updater must have; empty when none is known.
    QString expectedDigest() const;

    // True unless `latest` is newer than `current` (VersionOrder); an empty latest is never newer.
    static bool isLatest(const QString &current, const QString &latest);
    // The text when it is an http or https address with a host, else empty.
    static QString webAddressOrEmpty(const QString &text);

    // Where the updater and its hand-over file go (the program's folder is not writable).
    QString updaterPath() const;
    QString upgradeIniPath() const;

    // Time-outs: the version query (10 s) and the updater download (120 s) unless set.
    void setVersionTimeout(int ms) { m_versionTimeoutMs = ms; }
    void setDownloadTimeout(int ms) { m_downloadTimeoutMs = ms; }
    // The largest updater taken (256 MiB unless set); a larger one is a failed download.
    void setUpdaterSizeLimit(qint64 bytes) { m_updaterLimit = bytes; }
    // How the download page is opened (the desktop's browser unless tests set another).
    using PageOpener = std::function<void(const QUrl &)>;
    static void setPageOpener(PageOpener opener);
    // How a checked updater is started, detached (QProcess::startDetached unless tests set
    // another): false when it could not be.
    using UpdaterStarter = std::function<bool(const QString &program, const QString &folder)>;
    static void setUpdaterStarter(UpdaterStarter starter);

private slots:
    void handleGetDownloaderError(QNetworkReply::NetworkError code);

private:
    friend class ServiceSlot<UpdateSoftware>;
    UpdateSoftware();
    ~UpdateSoftware() override;

    void parseVersionReply(const QByteArray &body);
    bool runUpdater(const QString &updater);
    void openDownloadPage() const;

    QString m_latestVersion;
    QString m_downloadPageUrl;
    QString m_currentVersion;
    QString m_publishedDigest;
    int m_lastError = 0;
    int m_versionTimeoutMs = 10000;
    int m_downloadTimeoutMs = 120000;
    qint64 m_updaterLimit = qint64(256) * 1024 * 1024;
};
