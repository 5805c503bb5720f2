#pragma once

#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CgbiPngConverter;
class QTemporaryDir;
class ZipReader;

// Reads what the installer window shows of an .ipa package: names, version, category, minimum
// iOS version, supported devices, size and an icon file. Only the central directory and the few
// entries needed are read, so the time and memory do not grow with the package.
class IPAParser : public QObject
{
    Q_OBJECT
public:
    explicit IPAParser(QObject *parent = nullptr);
    ~IPAParser() override;

    // False when the archive does not open or an entry it needs is damaged.
    bool parse(const QString &path);

    qint64 size() const { return m_size; }
    QString name() const { return m_name; }
    QString icon() const { return m_icon; }
    QString version() const { return m_version; }
    QString genre() const { return m_genre; }
    QString minimumOSVersion() const { return m_minimumOSVersion; }
    QString supportedPlatforms() const { return m_supportedPlatforms; }
    // The folder that holds the extracted icons while the reader lives.
    QDir tempDir() const { return m_tempDir; }

    // Caps for entries read into memory.
    static constexpr qint64 MaxPlistSize = 8 * 1024 * 1024;
    static constexpr qint64 MaxIconSize = 8 * 1024 * 1024;
    static constexpr int MaxIconFiles = 64;

private:
    struct Entries;
    // The three steps of parse: find the entries worth reading, read the two lists (and the
    // app's folder), pick the icon. Each false when the archive is damaged.
    static bool findEntries(ZipReader &zip, Entries *entries);
    bool readLists(ZipReader &zip, const Entries &entries, QByteArray *appFolder);
    bool pickIcon(ZipReader &zip, Entries *entries, const QByteArray &appFolder);
    void readInfoPlist(const QByteArray &bytes);
    void readMetadataPlist(const QByteArray &bytes);
    void saveArtwork(const QByteArray &bytes, const QByteArray &entryName);
    void savePngIcon(const QByteArray &bytes, const QByteArray &entryName);
    QString iconFilePath(const QByteArray &entryName, const char *suffix) const;

    std::unique_ptr<CgbiPngConverter> m_converter;
    std::shared_ptr<QTemporaryDir> m_folder;
    qint64 m_size = 0;
    QString m_name;
    QString m_icon;
    QString m_version;
    QString m_genre;
    QString m_minimumOSVersion;
    QString m_supportedPlatforms;
    QDir m_tempDir;
    QStringList m_iconFiles;
    QByteArray m_identity;
};

// The one test of whether a file is worth handling as a package: minizip opens it as a zip.
bool isZipFile(const QString &path);
// The paths for which isZipFile is false, in their given order.
QStringList filterInvalidZips(const QStringList &paths);
