#include "appiconpipeline.h"

#include "apppaths.h"
#include "cgbipngconverter.h"
#include "installedappinfo.h"
#include "installedappmodel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

#include <utility>

namespace {

// The cached icon's address when no icon could be written.
const QString kNoIcon = QStringLiteral("file:///");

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

void AppIconPipeline::setIcon(InstalledAppInfo *app, const QByteArray &icon)
{
    if (!app)
        return;
    if (icon.isEmpty()) {
        setRowIcon(app, kNoIcon);
        return;
    }
    const QString path = newIconPath(app);
    m_files.insert(path);
    if (!m_batch) {
        m_batch = std::make_shared<Batch>();
        QMetaObject::invokeMethod(
            this, [this] { writeBatch(); }, Qt::QueuedConnection);
    }
    m_batch->push_back({QPointer<InstalledAppInfo>(app), path, icon});
}

void AppIconPipeline::writeBatch()
{
    std::shared_ptr<Batch> jobs = std::exchange(m_batch, nullptr);
    if (!jobs || jobs->empty())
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
    m_batch = nullptr;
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
