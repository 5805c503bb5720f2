#include "appiconpipeline.h"

#include "apppaths.h"
#include "cgbipngconverter.h"
#include "installedappinfo.h"
#include "installedappmodel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <utility>

namespace {

// The cached icon's address when no icon could be written.
const QString kNoIcon = QStringLiteral("file:///");

// Icons from the device thread are handed to this thread at most this often (one display
// frame), each hand-over with every icon that arrived since the last: the device thread then
// wakes this thread once per batch instead of once per icon.
constexpr std::chrono::milliseconds kIconBatchTime(16);

// Safe on any thread.
bool writeIconFile(const QString &path, QByteArray png)
{
    // An icon in the iOS form of PNG is stored as a standard one, which the views can read;
    // anything else is stored as it came.
    QByteArray standard;
    if (CgbiPngConverter().convertData(png, &standard) == CgbiPngConverter::NoError)
        png = standard;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(png) == png.size() && file.flush();
}

} // namespace

AppIconPipeline::AppIconPipeline(InstalledAppModel *model)
    : QObject(model)
    , m_model(model)
{
    m_dir.setPath(AppPaths::cacheFolder(QStringLiteral("InstalledAppImages")));
    m_dir.mkpath(QStringLiteral("."));
    m_writer.setMaxThreadCount(1);
    m_writer.setObjectName(QStringLiteral("IconWriter"));
}

AppIconPipeline::~AppIconPipeline()
{
    clear();
}

QString AppIconPipeline::newIconPath(const InstalledAppInfo *app)
{
    // Named after the identifier, never the device-supplied app name; a new name per write,
    // so that a view never shows a cached image of an earlier load.
    const QByteArray hash = QCryptographicHash::hash(app->indentifier().toUtf8(), QCryptographicHash::Sha1).toHex();
    return m_dir.filePath(QString::fromLatin1(hash) + QLatin1Char('-') + QString::number(++m_generation)
                          + QStringLiteral(".png"));
}

void AppIconPipeline::setRowIcon(InstalledAppInfo *app, const QString &url)
{
    const QString previous = QUrl(app->icon()).toLocalFile();
    app->setIcon(url);
    if (!previous.isEmpty() && m_files.remove(previous))
        QFile::remove(previous);
}

void AppIconPipeline::forgetRow(const InstalledAppInfo *app)
{
    if (app->icon().isEmpty() || app->icon() == kNoIcon)
        return;
    const QString file = QUrl(app->icon()).toLocalFile();
    if (m_files.remove(file))
        QFile::remove(file);
}

void AppIconPipeline::setIcon(int index, const QByteArray &icon)
{
    InstalledAppInfo *app = m_model->appAt(index);
    if (!app)
        return;
    QString url = kNoIcon;
    if (!icon.isEmpty()) {
        const QString path = newIconPath(app);
        m_files.insert(path);
        if (writeIconFile(path, icon))
            url = QUrl::fromLocalFile(path).toString();
    }
    setRowIcon(app, url);
}

void AppIconPipeline::iconArrived(int index, const QByteArray &icon)
{
    std::lock_guard<std::mutex> lock(m_arrivingLock);
    m_arriving.push_back({index, icon});
    const auto now = std::chrono::steady_clock::now();
    if (index >= m_rowsAnnounced.load(std::memory_order_relaxed) - 1 || now - m_lastHandOver >= kIconBatchTime)
        handOverArriving(now);
}

void AppIconPipeline::sendArriving()
{
    std::lock_guard<std::mutex> lock(m_arrivingLock);
    if (!m_arriving.empty())
        handOverArriving(std::chrono::steady_clock::now());
}

// Under m_arrivingLock, so that hand-overs are queued in the order the icons arrived.
void AppIconPipeline::handOverArriving(std::chrono::steady_clock::time_point now)
{
    auto batch = std::make_shared<IconBatch>();
    batch->swap(m_arriving);
    m_lastHandOver = now;
    QMetaObject::invokeMethod(
        this, [this, batch] { writeLater(*batch); }, Qt::QueuedConnection);
}

void AppIconPipeline::writeLater(IconBatch &batch)
{
    struct Job
    {
        QPointer<InstalledAppInfo> row;
        QString path;
        QByteArray bytes;
        bool written;
    };
    auto jobs = std::make_shared<std::vector<Job>>();
    for (ArrivingIcon &icon : batch) {
        const QByteArray bytes = std::exchange(icon.bytes, QByteArray());
        InstalledAppInfo *app = m_model->appAt(icon.index);
        if (!app)
            continue;
        if (bytes.isEmpty()) {
            setRowIcon(app, kNoIcon);
            continue;
        }
        const QString path = newIconPath(app);
        m_files.insert(path);
        jobs->push_back({QPointer<InstalledAppInfo>(app), path, bytes, false});
    }
    if (jobs->empty())
        return;
    // One write task and one report back per batch.
    m_writer.start([this, jobs] {
        for (Job &job : *jobs)
            job.written = writeIconFile(job.path, std::exchange(job.bytes, QByteArray()));
        QMetaObject::invokeMethod(
            this,
            [this, jobs] {
                for (const Job &job : *jobs) {
                    // The row may have gone with a reload meanwhile; its file goes too.
                    if (!job.row || !m_model->hasApp(job.row.data())) {
                        if (m_files.remove(job.path))
                            QFile::remove(job.path);
                        continue;
                    }
                    setRowIcon(job.row.data(), job.written ? QUrl::fromLocalFile(job.path).toString() : kNoIcon);
                }
            },
            Qt::QueuedConnection);
    });
}

void AppIconPipeline::clear()
{
    m_writer.waitForDone();
    // Only the files written here; the folder goes when nothing else is left in it.
    for (const QString &file : std::as_const(m_files))
        QFile::remove(file);
    m_files.clear();
    const QString name = m_dir.dirName();
    QDir parent = m_dir;
    if (parent.cdUp())
        parent.rmdir(name);
}
