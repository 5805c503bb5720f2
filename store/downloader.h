#pragma once

#include <QByteArray>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

struct TransferState;
class QXmlStreamReader;
class QXmlStreamWriter;

// Fetches one byte range of a package with one ranged GET and writes it into the task's file
// at the range's own offset. Only bytes that belong to the range reach the file: the status,
// the Content-Range and the amount are checked, so a range is Done only when exactly its
// length has been written. The GET and the writes run on the download worker thread
// (RangeTransfer); this object, its state, counts, speed and signals stay on the GUI thread,
// and once stop() or pause() has returned nothing more is written.
class Downloader : public QObject
{
    Q_OBJECT
public:
    enum DownloaderState {
        New = 0,
        Downloading = 1,
        Abort = 2,
        Pause = 3,
        Done = 4
    };

    // Milliseconds of a monotonic clock; replaceable so that speed can be tested without waiting.
    using Clock = std::function<qint64()>;

    Downloader(const QUrl &url, QFile *file, qint64 start, qint64 end, qint64 downloaded, int index,
               QObject *parent = nullptr);
    ~Downloader() override;

    void start();
    void resume() { start(); }
    void stop();
    void pause();

    void saveToXml(QXmlStreamWriter &writer) const;
    void loadFromXml(QXmlStreamReader &reader);

    int index() const { return m_index; }
    qint64 startOffset() const { return m_start; }
    qint64 endOffset() const { return m_end; }
    qint64 downloaded() const { return m_downloaded; }
    qint64 rangeLength() const { return m_length; }
    int state() const { return m_state; }
    int speed() const { return m_speed; }
    int percentage() const { return m_percentage; }
    bool isValid() const { return m_length > 0; }

    // The task points its ranges at its current file and corrects the written count to what
    // the file really holds before a resume.
    void setFile(QFile *file) { m_file = file; }
    void setUrl(const QUrl &url) { m_url = url; }
    void limitDownloaded(qint64 available);
    // The package's whole size, checked against a Content-Range total when known (0: unknown).
    void setExpectedTotal(qint64 total) { m_expectedTotal = total; }
    // The version the written bytes are of (an ETag or a date), sent as If-Range: a server
    // that has another version answers with all of it, or is caught answering with a part.
    void setIfRange(const QByteArray &validator) { m_ifRange = validator; }
    // The last transfer ended because the package on the server is not the one being
    // written (another version, another size).
    bool packageChanged() const { return m_packageChanged; }
    void setClock(Clock clock);

    // Time-out of the transfer: the GET fails after this long without a byte.
    static void setTransferTimeout(int ms);
    static int transferTimeout();

signals:
    void error(const QString &text);
    void finished(int index);

public slots:
    // The transfer runs on libcurl on the worker thread, without a reply here: these three are
    // kept by name and do nothing; onUpdateProgress takes the transfer's reports.
    void onError(QNetworkReply::NetworkError code);
    void onFinished();
    void onReadyRead();
    void onUpdateProgress(qint64 received, qint64 total);

private:
    friend class RangeTransfer;
    // Reports of the running transfer, on the GUI thread.
    void transferProgressed();
    void transferEnded(bool completed, const QString &failure, bool changed);
    // Lets the running transfer go; from the return on it writes nothing.
    void cancelTransfer();
    void updatePercentage();

    int m_index;
    QUrl m_url;
    QPointer<QFile> m_file;
    std::shared_ptr<TransferState> m_transfer;
    qint64 m_start;
    qint64 m_end;
    qint64 m_downloaded;
    qint64 m_length;
    int m_state = New;
    int m_speed = 0;
    int m_percentage = 0;
    qint64 m_lastReceived = 0;
    qint64 m_lastTime = 0;
    bool m_running = false;

    QString m_failure;
    qint64 m_expectedTotal = 0;
    QByteArray m_ifRange;
    bool m_packageChanged = false;
    Clock m_clock;
};
