#pragma once

#include "appupdatesource.h"

#include <QList>
#include <QObject>

class AppUpdateJob;
class ShareLinkResolver;

// The store side of installed-app updates: one AppUpdateJob per update under way. Its owner
// hands it to the installed-app list (InstalledAppModel::setUpdateSource).
class StoreAppUpdater : public QObject, public AppUpdateSource
{
    Q_OBJECT
public:
    explicit StoreAppUpdater(QObject *parent = nullptr);
    ~StoreAppUpdater() override;

    void beginUpdate(InstalledAppInfo *app) override;
    // Where an update's share link is resolved, as on the store page (none: downloaded as it
    // stands). Its owner sets it back to null before it goes; roads under way follow.
    void setResolver(ShareLinkResolver *resolver);

    // The roads not yet ended.
    QList<AppUpdateJob *> jobs() const;

private:
    ShareLinkResolver *m_resolver = nullptr;
};
