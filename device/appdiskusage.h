#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One app's size on the device as the disk-usage read reports it; a value, so that a signal
// carrying a list of them can reach any number of receivers.
struct AppDiskUsage
{
    QString identifier;
    qint64 appSize = 0;
};
using AppDiskUsageList = QList<AppDiskUsage>;

Q_DECLARE_METATYPE(AppDiskUsage)
