#pragma once

#include "appupdatesource.h"

#include <QList>
#include <QObject>

class AppUpdateJob;

// The store side of installed-app updates: one AppUpdateJob per update under way. Its owner
// hands it to the installed-app list (InstalledAppModel::setUpdateSource).
class StoreAppUpdater : public QObject, public AppUpdateSource
{
    Q_OBJECT
public:
    explicit StoreAppUpdater(QObject *parent = nullptr);
    ~StoreAppUpdater() override;

    void beginUpdate(InstalledAppInfo *app) override;

    // The roads not yet ended.
    QList<AppUpdateJob *> jobs() const;
};
