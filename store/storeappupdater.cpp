/*
 * Starts one job per app update and hands the share-link resolver on to the jobs. The jobs are
 * child objects, and the child list itself serves as the register of updates.
 */
#include "storeappupdater.h"

#include "appupdatejob.h"

StoreAppUpdater::StoreAppUpdater(QObject *parent)
    : QObject(parent)
{
}

StoreAppUpdater::~StoreAppUpdater() = default;

void StoreAppUpdater::beginUpdate(InstalledAppInfo *app)
{
    // A row started again after its failure: the earlier road gives back what it holds.
    for (AppUpdateJob *job : jobs()) {
        if (job->app() == app)
            job->abandon();
    }
    auto *job = new AppUpdateJob(app, this);
    job->setResolver(m_resolver);
    job->start();
}

void StoreAppUpdater::setResolver(ShareLinkResolver *resolver)
{
    m_resolver = resolver;
    // Goes over the child jobs directly, not through jobs(), so finished ones still present get
    // the new pointer as well.
    for (AppUpdateJob *job : findChildren<AppUpdateJob *>(Qt::FindDirectChildrenOnly))
        job->setResolver(resolver);
}

QList<AppUpdateJob *> StoreAppUpdater::jobs() const
{
    QList<AppUpdateJob *> running;
    for (AppUpdateJob *job : findChildren<AppUpdateJob *>(Qt::FindDirectChildrenOnly)) {
        if (!job->isFinished())
            running.append(job);
    }
    return running;
}
