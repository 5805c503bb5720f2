#pragma once

#include "packagedescription.h"

#include <QObject>
#include <QString>

class InstallJob;
class IPAParser;
class QXmlStreamReader;
class QXmlStreamWriter;

// Status of a package record; the QML compares against the same numbers.
enum PackageStatus : int {
    PackageUnparsed = -1,
    PackageReady = 100,
    PackageDamaged = -100,
    PackageWaiting = 0,
    PackageUploading = 1,
    PackageInstalling = 2,
    PackageInstalled = 3,
    PackageFailed = -200,
};

// One app package on the local disk: what the user interface shows of it, its install status
// and progress, and how it is to be installed. The install queue hands it to the device as an
// InstallJob, the operation that runs its install or update and reports that install's end; a
// package may be queued more than once, so the job, not the package, is what the device runs.
class IPAInstallInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString ipaName READ ipaName)
public:
    explicit IPAInstallInfo(bool isUpdate, QObject *parent = nullptr);
    // Reads the package at path; a package that cannot be read is reported and marked damaged.
    IPAInstallInfo(const QString &path, bool isUpdate, QObject *parent = nullptr);
    ~IPAInstallInfo() override;

    QString filePath() const { return m_filePath; }
    const PackageDescription &description() const { return m_description; }
    QString ipaName() const { return m_description.name; }
    QString identifier() const { return m_description.identifier; }
    qint64 size() const { return m_description.size; }
    QString icon() const { return m_description.icon; }
    QString version() const { return m_description.version; }
    QString category() const { return m_description.category; }
    QString author() const { return m_description.author; }
    QString minimumOS() const { return m_minimumOS; }
    QString supportPlatform() const { return m_supportPlatform; }
    int status() const { return m_status; }
    int progress() const { return m_progress; }
    bool isUpdate() const { return m_isUpdate; }
    bool installNow() const { return m_installNow; }

    // Each setter stores the value and emits dataChanged, also when the value is the same.
    void setDescription(const PackageDescription &description);
    void setFilePath(const QString &filePath);
    void setIpaName(const QString &ipaName);
    void setIdentifier(const QString &identifier);
    void setSize(qint64 size);
    void setIcon(const QString &icon);
    void setVersion(const QString &version);
    void setCategory(const QString &category);
    void setMinimumOS(const QString &minimumOS);
    void setSupportPlatform(const QString &supportPlatform);
    void setAuthor(const QString &author);
    // Emits statusChanged, then dataChanged.
    void setStatus(int status);
    void setProgress(int progress);
    // The flags change no display: no signal.
    void setUpdate(bool isUpdate) { m_isUpdate = isUpdate; }
    void setInstallNow(bool installNow) { m_installNow = installNow; }

    // The install of this package that is with the device now, or null (set by the job).
    InstallJob *installJob() const;
    void setInstallJob(InstallJob *job);

    // The record as one DownloadedApp element, with the status in its lasting form.
    void saveToXml(QXmlStreamWriter &writer) const;
    // Reads the children of the DownloadedApp element at which the reader stands.
    void loadFromXml(QXmlStreamReader &reader);

    // What a status means once the program has stopped: a package waiting in the queue is
    // ready again, one interrupted during its upload or install has failed.
    static int lastingStatus(int status);

signals:
    void dataChanged(IPAInstallInfo *info);
    void statusChanged(int status);

private:
    void loadFromPackage(const QString &path);

    IPAParser *m_parser = nullptr;
    InstallJob *m_installJob = nullptr; // the job clears it when it ends or goes
    QString m_filePath;
    PackageDescription m_description;
    // Read from a package only.
    QString m_minimumOS;
    QString m_supportPlatform;
    int m_status = PackageReady;
    int m_progress = 0;
    bool m_isUpdate = false;
    bool m_installNow = false;
};
