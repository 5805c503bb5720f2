#pragma once

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

class InstalledAppInfo;
class InstalledAppModel;

// The installed-app list's icons: a cache folder of their files, named per write, and the road
// of an icon from the device thread to its row. Icons from the device thread are written off
// the GUI thread in batches; the row gets the file once it is complete. Owned by the model,
// on its thread.
class AppIconPipeline : public QObject
{
    Q_OBJECT
public:
    explicit AppIconPipeline(InstalledAppModel *model);
    ~AppIconPipeline() override;

    QString folder() const { return m_dir.absolutePath(); }

    // An icon sent on the model's thread: written and set at once. An empty icon (none on the
    // device) sets the "no icon" address.
    void setIcon(int index, const QByteArray &icon);
    // Sending thread: keeps an icon for the next hand-over, which happens at once when the last
    // one is a frame ago or this is the last announced row's icon.
    void iconArrived(int index, const QByteArray &icon);
    // Sending thread: hands every icon kept so far over, ahead of what the caller sends next.
    void sendArriving();
    // Sending thread: the rows the manager has announced since its last clear.
    void rowAnnounced() { m_rowsAnnounced.fetch_add(1, std::memory_order_relaxed); }
    void rowsCleared() { m_rowsAnnounced.store(0, std::memory_order_relaxed); }

    // A row leaves the list: its file goes.
    void forgetRow(const InstalledAppInfo *app);
    // Removes the files written and the folder (when nothing else is left in it).
    void clear();

private:
    struct ArrivingIcon
    {
        int index;
        QByteArray bytes;
    };
    using IconBatch = std::vector<ArrivingIcon>;

    void handOverArriving(std::chrono::steady_clock::time_point now);
    void writeLater(IconBatch &batch);
    QString newIconPath(const InstalledAppInfo *app);
    void setRowIcon(InstalledAppInfo *app, const QString &url);

    InstalledAppModel *m_model;
    QDir m_dir;
    QSet<QString> m_files; // every file written or being written for a row
    quint64 m_generation = 0;
    QThreadPool m_writer;
    std::mutex m_arrivingLock;
    IconBatch m_arriving;
    std::chrono::steady_clock::time_point m_lastHandOver;
    std::atomic<int> m_rowsAnnounced{0};
};
