#pragma once

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <vector>

class InstalledAppInfo;
class InstalledAppModel;

// The installed-app list's icons: a cache folder of their files, named per write, and their
// writing off the GUI thread: the icons that reach the list in one pass of its event loop are
// written as one batch, and each row gets its file once it is complete. Owned by the model, on
// its thread.
class AppIconPipeline : public QObject
{
    Q_OBJECT
public:
    explicit AppIconPipeline(InstalledAppModel *model);
    ~AppIconPipeline() override;

    QString folder() const { return m_dir.absolutePath(); }

    // The icon of a row: written with the others of this pass, then set on the row. An empty
    // icon (none on the device) sets the "no icon" address at once.
    void setIcon(InstalledAppInfo *app, const QByteArray &icon);

    // A row leaves the list: its file goes.
    void forgetRow(const InstalledAppInfo *app);
    // Removes the files written and the folder (when nothing else is left in it).
    void clear();

private:
    struct Job
    {
        QPointer<InstalledAppInfo> row;
        QString path;
        QByteArray bytes;
        bool written = false;
    };
    using Batch = std::vector<Job>;

    void writeBatch();
    QString newIconPath(const InstalledAppInfo *app);
    void setRowIcon(InstalledAppInfo *app, const QString &url);

    InstalledAppModel *m_model;
    QDir m_dir;
    QSet<QString> m_files; // every file written or being written for a row
    quint64 m_generation = 0;
    QThreadPool m_writer;
    // Icons of this pass, handed to the writer when the pass ends.
    std::shared_ptr<Batch> m_batch;
};
