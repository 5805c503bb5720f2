#include "ipaparser.h"

#include "apppaths.h"
#include "cfref.h"
#include "cgbipngconverter.h"
#include "mobiledevicebridge.h"
#include "zipreader.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <optional>
#include <vector>

#include <cstdio>

namespace {

// The folder of extracted icons: private to this process, shared by all readers, removed with
// the last of them.
std::shared_ptr<QTemporaryDir> sharedIconFolder()
{
    static QMutex mutex;
    static std::weak_ptr<QTemporaryDir> current;
    QMutexLocker locker(&mutex);
    std::shared_ptr<QTemporaryDir> folder = current.lock();
    if (!folder) {
        const QString base = AppPaths::cacheFolder(QStringLiteral("Temp"));
        QDir().mkpath(base);
        folder.reset(new QTemporaryDir(base + QStringLiteral("/ipa-XXXXXX")), [base](QTemporaryDir *dir) {
            delete dir;
            // Gone only when no other process keeps a folder in it.
            QDir().rmdir(base);
        });
        current = folder;
    }
    return folder;
}

// The icon folder is this process's own and goes at exit, so nothing is flushed to the disk;
// an icon is still never seen half-written under its final name.
bool writeIconFile(const QString &path, const QByteArray &bytes)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}

// Package data are untrusted: the helpers check every value's type before it is used.
CFRef dictionaryFromPlist(const QByteArray &bytes)
{
    if (!loadCoreFoundation())
        return CFRef();
    CFRef plist(readPlistData(bytes.constData(), bytes.size()));
    return cfIsDictionary(plist.get()) ? std::move(plist) : CFRef();
}

QString takeText(char *text)
{
    const QString value = QString::fromUtf8(text);
    free(text);
    return value;
}

QString dictGetText(const CFRef &dict, const char *key)
{
    return takeText(dictGetString(dict.as<CFDictionaryRef>(), key));
}

bool startsWith(const QByteArray &name, const char *prefix)
{
    return name.startsWith(prefix);
}

bool isIconCandidate(const QByteArray &name)
{
    return startsWith(name, "iTunesArtwork") || name.contains(".app/icon.png") || name.contains(".app/Icon.png")
        || name.contains(".app/icon@2x.png") || name.contains(".app/Icon@2x.png");
}

// "Payload/<name>.app/Info.plist", the main app's own list (not one of a nested bundle).
bool isMainInfoPlist(const QByteArray &name)
{
    if (!name.startsWith("Payload/") || !name.endsWith(".app/Info.plist"))
        return false;
    const QByteArray bundle = name.mid(8, name.size() - 8 - 11);
    return !bundle.isEmpty() && !bundle.contains('/');
}

// Directly inside the folder (no further folder between).
bool isDirectlyIn(const QByteArray &name, const QByteArray &folder)
{
    return !folder.isEmpty() && name.startsWith(folder) && name.indexOf('/', folder.size()) < 0;
}

struct Candidate
{
    QByteArray name;
    ZipReader::Position where;
};

// Reads one entry; false when it is damaged. An entry over the cap is skipped as unusable.
bool readEntry(ZipReader &zip, const Candidate &entry, qint64 cap, QByteArray *bytes)
{
    const ZipReader::ReadResult result = zip.read(entry.where, cap, bytes);
    if (result == ZipReader::TooLarge)
        bytes->clear();
    return result != ZipReader::ReadFailed;
}

} // namespace

// The entries worth reading, picked in one walk over the central directory.
struct IPAParser::Entries
{
    std::optional<Candidate> info; // the main app's Info.plist, else the first one
    std::optional<Candidate> metadata; // the store's list at the root, else the first one
    std::vector<Candidate> icons; // every icon candidate, in archive order
};

IPAParser::IPAParser(QObject *parent)
    : QObject(parent)
    , m_converter(std::make_unique<CgbiPngConverter>())
    , m_folder(sharedIconFolder())
{
    if (m_folder->isValid())
        m_tempDir.setPath(m_folder->path());
}

IPAParser::~IPAParser() = default;

bool IPAParser::parse(const QString &path)
{
    const QFileInfo file(path);
    m_size = file.size();
    m_name.clear();
    m_icon.clear();
    m_version.clear();
    m_genre.clear();
    m_minimumOSVersion.clear();
    m_supportedPlatforms.clear();
    m_iconFiles.clear();
    m_identity.clear();

    ZipReader zip(path);
    if (!zip.isOpen())
        return false;
    Entries entries;
    if (!findEntries(zip, &entries))
        return false;
    QByteArray appFolder;
    if (!readLists(zip, entries, &appFolder))
        return false;
    m_identity = QFile::encodeName(file.absoluteFilePath()) + '\n' + QByteArray::number(m_size) + '\n'
        + QByteArray::number(file.lastModified().toMSecsSinceEpoch()) + '\n' + m_identity;
    return pickIcon(zip, &entries, appFolder);
}

bool IPAParser::findEntries(ZipReader &zip, Entries *entries)
{
    std::optional<Candidate> mainInfo, anyInfo, rootMetadata, anyMetadata;
    const bool listed = zip.forEachEntry([&](const QByteArray &name, const ZipReader::Position &where) {
        if (name.contains(".app/Info.plist")) {
            if (!mainInfo && isMainInfoPlist(name))
                mainInfo = Candidate{name, where};
            if (!anyInfo)
                anyInfo = Candidate{name, where};
        } else if (name.contains("iTunesMetadata.plist")) {
            if (!rootMetadata && name == "iTunesMetadata.plist")
                rootMetadata = Candidate{name, where};
            if (!anyMetadata)
                anyMetadata = Candidate{name, where};
        }
        // All of them: the cap applies after the main app's icons have moved to the front.
        if (isIconCandidate(name))
            entries->icons.push_back({name, where});
    });
    entries->info = mainInfo ? mainInfo : anyInfo;
    entries->metadata = rootMetadata ? rootMetadata : anyMetadata;
    return listed;
}

bool IPAParser::readLists(ZipReader &zip, const Entries &entries, QByteArray *appFolder)
{
    QByteArray bytes;
    if (entries.metadata) {
        if (!readEntry(zip, *entries.metadata, MaxPlistSize, &bytes))
            return false;
        readMetadataPlist(bytes);
    }
    if (entries.info) {
        if (!readEntry(zip, *entries.info, MaxPlistSize, &bytes))
            return false;
        readInfoPlist(bytes);
        *appFolder = entries.info->name.left(entries.info->name.size() - int(qstrlen("Info.plist")));
    }
    return true;
}

bool IPAParser::pickIcon(ZipReader &zip, Entries *entries, const QByteArray &appFolder)
{
    std::vector<Candidate> *icons = &entries->icons;
    // First the icons of the main app and the store artwork, then the others, in archive order.
    std::stable_partition(icons->begin(), icons->end(), [&](const Candidate &c) {
        return startsWith(c.name, "iTunesArtwork") || isDirectlyIn(c.name, appFolder);
    });
    if (icons->size() > size_t(MaxIconFiles))
        icons->resize(size_t(MaxIconFiles));
    QByteArray bytes;
    for (const Candidate &candidate : *icons) {
        if (!readEntry(zip, candidate, MaxIconSize, &bytes))
            return false;
        if (bytes.isEmpty())
            continue;
        if (candidate.name.contains("iTunesArtwork"))
            saveArtwork(bytes, candidate.name);
        else
            savePngIcon(bytes, candidate.name);
        if (!m_icon.isEmpty())
            return true;
    }

    if (m_iconFiles.isEmpty())
        return true;

    // The icon names of Info.plist, matched in one more walk; the last-listed name is tried first.
    std::vector<QByteArray> patterns;
    for (const QString &iconFile : std::as_const(m_iconFiles))
        patterns.push_back(".app/" + iconFile.toUtf8());
    std::vector<std::optional<Candidate>> firstMatch(patterns.size()), mainMatch(patterns.size());
    if (!zip.forEachEntry([&](const QByteArray &name, const ZipReader::Position &where) {
            for (size_t i = 0; i < patterns.size(); ++i) {
                if (!name.contains(patterns[i]))
                    continue;
                if (!firstMatch[i])
                    firstMatch[i] = Candidate{name, where};
                if (!mainMatch[i] && isDirectlyIn(name, appFolder))
                    mainMatch[i] = Candidate{name, where};
            }
        }))
        return false;
    for (size_t i = patterns.size(); i-- > 0 && m_icon.isEmpty();) {
        const std::optional<Candidate> &match = mainMatch[i] ? mainMatch[i] : firstMatch[i];
        if (!match)
            continue;
        if (!readEntry(zip, *match, MaxIconSize, &bytes))
            return false;
        if (!bytes.isEmpty())
            savePngIcon(bytes, match->name);
    }
    return true;
}

void IPAParser::readInfoPlist(const QByteArray &bytes)
{
    const CFRef dict = dictionaryFromPlist(bytes);
    if (!dict)
        return;
    m_version = dictGetText(dict, "CFBundleShortVersionString");
    if (m_version.isEmpty())
        m_version = dictGetText(dict, "CFBundleVersion");
    m_name = dictGetText(dict, "CFBundleDisplayName");
    if (m_name.isEmpty())
        m_name = dictGetText(dict, "CFBundleName");
    m_minimumOSVersion = dictGetText(dict, "MinimumOSVersion");
    m_iconFiles.clear();
    const auto files = static_cast<CFArrayRef>(dictGetValue(dict.as<CFDictionaryRef>(), "CFBundleIconFiles"));
    const long count = qMin<long>(cfArrayCount(files), MaxIconFiles);
    for (long i = 0; i < count; ++i) {
        const QString file = takeText(cfStringCopyUtf8(static_cast<CFStringRef>(cfArrayValueAt(files, i))));
        if (!file.isEmpty())
            m_iconFiles.append(file);
    }
    // The identifier names the icon files only; the package record carries none.
    m_identity = dictGetText(dict, "CFBundleIdentifier").toUtf8() + '\n' + m_version.toUtf8();
}

void IPAParser::readMetadataPlist(const QByteArray &bytes)
{
    const CFRef dict = dictionaryFromPlist(bytes);
    if (!dict)
        return;
    const auto ids = static_cast<CFArrayRef>(dictGetValue(dict.as<CFDictionaryRef>(), "softwareSupportedDeviceIds"));
    if (cfArrayCount(ids) > 0) {
        const int64_t first = cfNumberToInt64(static_cast<CFNumberRef>(cfArrayValueAt(ids, 0)));
        if (first == 1)
            m_supportedPlatforms = QStringLiteral("iPhone,iPod-Touch,iPad");
        else if (first == 9)
            m_supportedPlatforms = QStringLiteral("iPad");
        else
            m_supportedPlatforms.clear();
    }
    m_genre = dictGetText(dict, "genre");
}

QString IPAParser::iconFilePath(const QByteArray &entryName, const char *suffix) const
{
    if (!m_folder->isValid())
        return {};
    const QByteArray hash = QCryptographicHash::hash(m_identity + '\n' + entryName, QCryptographicHash::Sha1).toHex();
    return m_tempDir.filePath(QString::fromLatin1(hash) + QLatin1String(suffix));
}

void IPAParser::saveArtwork(const QByteArray &bytes, const QByteArray &entryName)
{
    // The store artwork is kept as it is.
    const QString path = iconFilePath(entryName, ".bmp");
    if (!path.isEmpty() && writeIconFile(path, bytes))
        m_icon = path;
}

void IPAParser::savePngIcon(const QByteArray &bytes, const QByteArray &entryName)
{
    QByteArray png;
    if (m_converter->convertData(bytes, &png) != CgbiPngConverter::NoError)
        return;
    const QString path = iconFilePath(entryName, ".png");
    if (!path.isEmpty() && writeIconFile(path, png))
        m_icon = path;
}

bool isZipFile(const QString &path)
{
    return ZipReader(path).isOpen();
}

QStringList filterInvalidZips(const QStringList &paths)
{
    QStringList invalid;
    for (const QString &path : paths) {
        if (!isZipFile(path))
            invalid.append(path);
    }
    return invalid;
}
