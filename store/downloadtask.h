#pragma once

#include "downloadtaskhost.h"
#include "packagedescription.h"
#include "packagefilename.h"

#include <QDir>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

class Downloader;
class QFile;
class SizeRequest;
class QTimer;
class QXmlStreamReader;
class QXmlStreamWriter;

// One package download as the user sees it: the package address and the app's metadata, a
// status, progress, speed and time left, and the ".tmp" file its ranges fill. Started, it asks
// for the size (SizeRequest), creates the file and lets its Downloader ranges write it; at the
// end it renames the file to its final name or deletes it. It is driven by the download
// manager through DownloadTaskHost, which gives it its folder and number of ranges.
class DownloadTask : public QObject
{
    Q_OBJECT
public:
    enum DownloadTaskStatus {
        Waiting = 0,
        Downloading = 1,
        Abort = 2,
        Pause = 3,
        Done = 4
    };

    explicit DownloadTask(const QUrl &url, QObject *parent = nullptr);
    // A task to be filled by loadFromXml.
    explicit DownloadTask(QObject *parent = nullptr);
    ~DownloadTask() override;

    // The download manager (or a test's stand-in) that drives the task; set before the task
    // is loaded or started.
    void setHost(DownloadTaskHost *host) { m_host = host; }
    DownloadTaskHost *host() const { return m_host; }

    void start();
    void startIfNotRunning();
    void stop();
    void pause();
    void resume();
    void deleteFiles();
    // Sends the size request; the start goes on when it answers.
    void fetchFileSize();
    // Opens an existing ".tmp" file of a saved task, read-write and without truncating it;
    // only a file the program may write (DownloadFolders), never through a link.
    bool openFile(const QString &path);
    QString filePath() const;
    // The file a saved task named, and why it was not opened when the program may not touch
    // it (empty when it was opened, or is simply missing).
    QString savedFilePath() const { return m_savedPath; }
    QString fileRefusal() const { return m_fileRefusal; }
    // What the server said identifies this version of the package (ETag, Last-Modified); a
    // resume asks only for the rest of that version.
    QByteArray entityTag() const { return m_entityTag; }
    QByteArray lastModified() const { return m_lastModified; }
    void setValidators(const QByteArray &entityTag, const QByteArray &lastModified);
    QString urlString() const { return m_url.toString(); }
    QUrl url() const { return m_url; }

    QUuid uuid() const { return m_uuid; }
    const PackageDescription &description() const { return m_description; }
    QString name() const { return m_description.name; }
    QString identifier() const { return m_description.identifier; }
    QString icon() const { return m_description.icon; }
    QString category() const { return m_description.category; }
    QString version() const { return m_description.version; }
    QString author() const { return m_description.author; }
    int speed() const { return m_speed; }
    QString leftTime() const { return m_leftTime; }
    int progress() const { return m_progress; }
    int status() const { return m_status; }
    qint64 size() const { return m_description.size; }
    bool isNeedInstall() const { return m_isNeedInstall; }
    QList<Downloader *> ranges() const { return m_ranges; }

    void setUrl(const QUrl &url) { m_url = url; }
    void setIsNeedInstall(bool value) { m_isNeedInstall = value; }
    void setUuid(const QUuid &uuid);
    void setDescription(const PackageDescription &description);
    void setName(const QString &name);
    void setIdentifier(const QString &identifier);
    void setIcon(const QString &icon);
    void setCategory(const QString &category);
    void setVersion(const QString &version);
    void setAuthor(const QString &author);
    void setSpeed(int speed);
    void setLeftTime(const QString &leftTime);
    void setProgress(int progress);
    void setStatus(int status);
    void setSize(qint64 size);

    // Pauses a waiting or running task (so the written counts are final), then writes it.
    void saveToXml(QXmlStreamWriter &writer);
    // Writes the task as it stands, running or not: the ranges' counts never exceed what the
    // file holds, so a list written mid-transfer resumes correctly.
    void writeXml(QXmlStreamWriter &writer) const;
    void loadFromXml(QXmlStreamReader &reader);

    QString leftTimeText() const;
    // The task has left the list: no more refreshes (a start turns them on again).
    void stopTimer();
    bool isTimerActive() const;

    // The package's file name (PackageFileName).
    static QString safeFileName(const QString &name) { return PackageFileName::safe(name); }
    static QString fileNameForUrl(const QUrl &url) { return PackageFileName::forUrl(url); }
    // Time-out of the size request.
    static void setSizeRequestTimeout(int ms);

signals:
    void error(const QString &text);
    void finished(DownloadTask *task, bool isDone);
    void dataChanged(DownloadTask *task);

public slots:
    void onError(const QString &text);
    void onSubTaskFinished(int index);
    void onTimeOut();

private:
    void init(int interval);
    void onSizeKnown(qint64 size, const QByteArray &entityTag, const QByteArray &lastModified);
    void createFileAndRanges();
    void connectRange(Downloader *range);
    void completeDownload();
    // A free name for the finished package in its folder; empty when there is none.
    QString claimFinalPath();
    DownloadTaskHost::NameOwner nameOwner(const QString &path) const;
    void failDownload();
    // The package changed on the server under a resume: the bytes written are dropped and
    // the download starts from zero (a few times at most, for a server that keeps changing).
    bool restartChangedPackage();
    QByteArray ifRange() const;
    QString folderPath() const;
    void dropFile();
    void endStart(bool withMessage, const QString &message);
    void releaseSlot();

    QUrl m_url;
    QFile *m_file = nullptr;
    QString m_path; // of m_file (a file opened by descriptor does not keep its name)
    QString m_savedPath;
    QString m_fileRefusal;
    QByteArray m_entityTag;
    QByteArray m_lastModified;
    int m_changeRestarts = 0;
    DownloadTaskHost *m_host = nullptr;
    SizeRequest *m_sizeRequest = nullptr;
    QList<Downloader *> m_ranges;
    int m_finishedCount = 0;
    int m_failedCount = 0;
    // The host's folder when this run began or the list was read; the task may still write
    // there after the host's folder changes.
    QDir m_folder;
    QUuid m_uuid;
    // Its size is the package's as the server announces it (0 until known).
    PackageDescription m_description;
    int m_speed = 0;
    QString m_leftTime;
    int m_progress = 0;
    int m_status = Waiting;
    bool m_isNeedInstall = false;
    QTimer *m_timer = nullptr;
    // Fresh starts so far: tells a start that ended from a later one.
    quint64 m_runs = 0;
};
