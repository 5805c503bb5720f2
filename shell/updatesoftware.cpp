#include "updatesoftware.h"

#include "messagepresenter.h"
#include "policynetworkaccessmanager.h"
#include "serverconfig.h"
#include "serviceslot.h"
#include "settings.h"
#include "shelllogging.h"
#include "userinfogatherer.h"
#include "versionorder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QXmlStreamReader>

#include <functional>
#include <memory>

namespace {
// A version reply is a few hundred bytes; the bound leaves room for anything it may carry.
constexpr qint64 kVersionReplyBytes = 1024 * 1024;
constexpr qint64 kReadChunkBytes = 64 * 1024;

UpdateSoftware::PageOpener &pageOpener()
{
    static UpdateSoftware::PageOpener opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return opener;
}

bool startDetached(const QString &program, const QString &folder)
{
    return QProcess::startDetached(program, {}, folder);
}

UpdateSoftware::UpdaterStarter &updaterStarter()
{
    static UpdateSoftware::UpdaterStarter starter = startDetached;
    return starter;
}

// What a bounded GET did: its finished reply, and whether the body went past its bound (the
// network policy then dropped it) or the receiver of the body refused a part of it.
struct BoundedGet
{
    std::unique_ptr<QNetworkReply> reply;
    qint64 received = 0;
    bool overLimit = false;
    bool refused = false;
};

// A GET through a manager that bounds its size and time, waited for in a local event loop. The
// body is handed to `sink` as it arrives, never held whole.
BoundedGet getBounded(PolicyNetworkAccessManager &manager, const QNetworkRequest &request,
                      const std::function<bool(const QByteArray &)> &sink)
{
    BoundedGet get;
    get.reply.reset(manager.get(request));
    QNetworkReply *reply = get.reply.get();
    reply->setReadBufferSize(kReadChunkBytes);
    QObject receiver; // ends the connection below when this returns
    // The manager sees the bytes at intervals; the reader stops at the bound exactly.
    const qint64 limit = manager.limits().maxBytes;
    const auto drain = [&] {
        while (!get.overLimit && !get.refused && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kReadChunkBytes);
            get.received += chunk.size();
            if (get.received > limit)
                get.overLimit = true;
            else if (!sink(chunk))
                get.refused = true;
            if (get.overLimit || get.refused)
                reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &receiver, drain);
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (reply->isOpen())
        drain();
    get.overLimit =
        get.overLimit || PolicyNetworkAccessManager::droppedFor(reply) == PolicyNetworkAccessManager::Drop::Size;
    return get;
}

bool isSha256(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return hex.match(text).hasMatch();
}
}

UpdateSoftware *UpdateSoftware::instance()
{
    return ServiceSlot<UpdateSoftware>::get();
}

void UpdateSoftware::releaseInstance()
{
    delete instance();
}

UpdateSoftware::UpdateSoftware()
    : m_currentVersion(QStringLiteral(QUILLON_CLIENT_VERSION))
{
    ServiceSlot<UserInfoGatherer>::required("UpdateSoftware")->setClientVersion(m_currentVersion);
}

UpdateSoftware::~UpdateSoftware()
{
    ServiceSlot<UpdateSoftware>::withdraw(this);
}

void UpdateSoftware::setPageOpener(PageOpener opener)
{
    pageOpener() = opener ? std::move(opener) : [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

void UpdateSoftware::setUpdaterStarter(UpdaterStarter starter)
{
    updaterStarter() = starter ? std::move(starter) : UpdaterStarter(startDetached);
}

QString UpdateSoftware::getLatestVersion()
{
    // Ends by its reply or by the time-out, whichever comes first (a server that trickles bytes
    // is cut off too).
    PolicyNetworkAccessManager manager({kVersionReplyBytes, m_versionTimeoutMs, m_versionTimeoutMs});
    const QNetworkRequest request(ServerConfig::apiAddress(QStringLiteral("/api/pcwebversion.aspx")));
    QByteArray body;
    const BoundedGet get = getBounded(manager, request, [&body](const QByteArray &chunk) {
        body += chunk;
        return true;
    });
    const QNetworkReply *reply = get.reply.get();
    // No answer, an error page, a time-out or a reply past its bound: no version, and the
    // client counts as the newest.
    if (!get.overLimit && reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
        parseVersionReply(body);
    else
        qCWarning(lcShell).noquote() << "client version query failed:"
                                     << (get.overLimit ? QStringLiteral("the reply is too large")
                                                       : reply->errorString());
    return m_latestVersion;
}

// Each "version" element's children by their text: name, url and the updater's digest;
// other children are passed over. The last version element wins.
void UpdateSoftware::parseVersionReply(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("version"))
            continue;
        bool named = false;
        QString digest;
        while (reader.readNextStartElement()) {
            const QStringView name = reader.name();
            if (name != QLatin1String("name") && name != QLatin1String("url") && name != QLatin1String("sha256")) {
                reader.skipCurrentElement();
                continue;
            }
            const bool isName = name == QLatin1String("name");
            const bool isUrl = name == QLatin1String("url");
            const QString text = reader.readElementText();
            // A text cut off by a damaged reply counts for nothing.
            if (reader.hasError())
                return;
            if (isName) {
                m_latestVersion = text;
                named = true;
            } else if (isUrl) {
                m_downloadPageUrl = webAddressOrEmpty(text.trimmed());
            } else {
                digest = text.trimmed();
            }
        }
        // The digest belongs to the version it stands beside.
        if (named)
            m_publishedDigest = isSha256(digest) ? digest.toLower() : QString();
    }
}

bool UpdateSoftware::isLatest(const QString &current, const QString &latest)
{
    return !VersionOrder::isNewer(current, latest);
}

bool UpdateSoftware::isLatestVersion()
{
    if (m_latestVersion.isEmpty())
        getLatestVersion();
    return isLatest(m_currentVersion, m_latestVersion);
}

bool UpdateSoftware::offerUpdate(int clientUpdateSetting)
{
    if (isLatestVersion() || clientUpdateSetting != 1)
        return false;
    if (!showMessageBox(QStringLiteral("升级"), QStringLiteral("发现新版本客户端，是否现在升级？"), 1))
        return false;
    return downloadUpdater();
}

QString UpdateSoftware::webAddressOrEmpty(const QString &text)
{
    return ServerConfig::isWebAddress(text) ? text : QString();
}

QString UpdateSoftware::expectedDigest() const
{
    // A digest pinned in the setting wins over the one served beside the version.
    const QString pinned = qEnvironmentVariable("TESSALY_UPDATER_SHA256").trimmed();
    if (isSha256(pinned))
        return pinned.toLower();
    return m_publishedDigest;
}

QString UpdateSoftware::updaterPath() const
{
    return QDir(Settings::instance()->dataFolder()).filePath(QStringLiteral("update.exe"));
}

QString UpdateSoftware::upgradeIniPath() const
{
    return QDir(Settings::instance()->dataFolder()).filePath(QStringLiteral("Upgrade.ini"));
}

void UpdateSoftware::handleGetDownloaderError(QNetworkReply::NetworkError code)
{
    m_lastError = code;
    if (code != QNetworkReply::NoError)
        showMessageBox(QStringLiteral("升级"), QStringLiteral("发生网络错误，Tessaly升级失败。"), 0);
}

bool UpdateSoftware::downloadUpdater()
{
    PolicyNetworkAccessManager manager({m_updaterLimit, m_downloadTimeoutMs, m_downloadTimeoutMs});
    QNetworkRequest request(ServerConfig::apiAddress(QStringLiteral("/ZEZuzUpdate/Upgrade.exe")));
    // The digest is over the bytes as served.
    request.setRawHeader("Accept-Encoding", "identity");
    // Written to its file and hashed as it arrives; the file takes its name only once verified.
    const QString path = updaterPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const BoundedGet get = getBounded(manager, request, [&](const QByteArray &chunk) {
        hash.addData(chunk);
        return opened && file.write(chunk) == chunk.size();
    });
    const QNetworkReply *reply = get.reply.get();

    QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (get.overLimit)
        error = QNetworkReply::UnknownContentError;
    else if (get.refused)
        error = QNetworkReply::NoError; // the download was fine; the file could not be written
    else if (error == QNetworkReply::NoError && status != 200)
        error = QNetworkReply::UnknownContentError;
    // A body cut short is a failed download, whatever the connection said.
    if (error == QNetworkReply::NoError && !get.refused
        && (get.received == 0 || (length.isValid() && length.toLongLong() != get.received)))
        error = QNetworkReply::RemoteHostClosedError;
    if (error != QNetworkReply::NoError) {
        qCWarning(lcShell).noquote() << "updater download failed:"
                                     << (get.overLimit ? QStringLiteral("larger than %1 bytes").arg(m_updaterLimit)
                                                       : reply->errorString())
                                     << "status" << status;
        handleGetDownloaderError(error);
        return false;
    }

    const QString expected = expectedDigest();
    const QString actual = QString::fromLatin1(hash.result().toHex());
    if (!get.refused && (expected.isEmpty() || actual != expected)) {
        qCWarning(lcShell).noquote() << "updater not started:"
                                     << (expected.isEmpty() ? "no digest to check it against"
                                                            : "its SHA-256 does not match");
        openDownloadPage();
        return false;
    }
    // Qt 6.4's commit() misses a short write of the buffered tail (a full disk): flush first.
    if (get.refused || !file.flush() || !file.commit()
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        qCWarning(lcShell).noquote() << "could not write" << path << ":" << file.errorString();
        openDownloadPage();
        return false;
    }
    if (!runUpdater(path)) {
        openDownloadPage();
        return false;
    }
    return true;
}

bool UpdateSoftware::runUpdater(const QString &updater)
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
    {
        QSettings ini(upgradeIniPath(), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("UpgradeInfo"));
        ini.setValue(QStringLiteral("FileName"), program.fileName());
        ini.setValue(QStringLiteral("FilePath"), program.absoluteFilePath());
        ini.setValue(QStringLiteral("PID"), QString::number(QCoreApplication::applicationPid()));
        ini.setValue(QStringLiteral("Url"), m_downloadPageUrl);
        ini.endGroup();
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            qCWarning(lcShell).noquote() << "could not write" << upgradeIniPath();
            return false;
        }
    }
    // By absolute path, no shell, no arguments; the program goes on running beside it.
    if (!updaterStarter()(updater, QFileInfo(updater).absolutePath())) {
        qCWarning(lcShell).noquote() << "could not start" << updater;
        return false;
    }
    return true;
}

void UpdateSoftware::openDownloadPage() const
{
    if (!m_downloadPageUrl.isEmpty())
        pageOpener()(QUrl(m_downloadPageUrl));
}
