#pragma once

#include "calllog.h"
#include "fakedevice.h"
#include "fakedownloadedappmodel.h"
#include "fakedownloadmanager.h"
#include "fakedownloadtasksmodel.h"
#include "fakeinstalledappmodel.h"
#include "fakeipainstalllistmodel.h"
#include "fakemsgbox.h"
#include "fakesettings.h"
#include "fakeuserinfo.h"
#include "fakewebwidget.h"
#include "fakewindow.h"

#include <QObject>

class QQmlContext;

// One recording fake for every context property the documents can see, under the names the
// program's views use, all writing to one call log.
class QmlFakes : public QObject
{
    Q_OBJECT
public:
    explicit QmlFakes(QObject *parent = nullptr);

    // Sets every fake as a context property, plus "callLog" (the log itself, for QML tests).
    void install(QQmlContext *context) const;
    // The fake behind a context property name, or null.
    QObject *object(const QString &contextName) const;
    static QStringList contextNames();

    CallLog log;
    FakeSettings settings{&log};
    FakeWindow window{&log, &settings};
    FakeMsgBox dialog{&log};
    FakeDownloadManager downloadManager{&log};
    FakeDownloadTasksModel downloadingTasksModel{&log};
    FakeIpaInstallListModel ipaInstallInfoModel{&log};
    FakeDeviceManager mobileDeviceManager;
    FakeDeviceInfo devInfo;
    FakeInstalledAppModel installedAppModel{&log};
    FakeDownloadedAppModel downloadedAppModel{&log};
    FakeUserInfo userInfo;
    FakeWebWidget webWidget{&log};
};
