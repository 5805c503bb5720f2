/*
 * Ties the fakes to the names QML sees them under. contextNames() lists the names, object() maps a
 * name to the member behind it, and install() walks the first through the second to fill a
 * context. The context does not take ownership, so the QmlFakes object has to outlive the
 * documents loaded there.
 */
#include "qmlfakes.h"

#include <QQmlContext>

QmlFakes::QmlFakes(QObject *parent)
    : QObject(parent)
{
}

// Has to stay in step with the table in object(): a name found only here would be installed as a
// null object.
QStringList QmlFakes::contextNames()
{
    return {QStringLiteral("window"),
            QStringLiteral("dialog"),
            QStringLiteral("settings"),
            QStringLiteral("downloadManager"),
            QStringLiteral("downloadingTasksModel"),
            QStringLiteral("ipaInstallInfoModel"),
            QStringLiteral("mobileDeviceManager"),
            QStringLiteral("devInfo"),
            QStringLiteral("installedAppModel"),
            QStringLiteral("downloadedAppModel"),
            QStringLiteral("userInfo"),
            QStringLiteral("webWidget")};
}

QObject *QmlFakes::object(const QString &name) const
{
    // The method is const, but QML needs to call and change the fakes, so the constness is cast
    // away.
    auto *self = const_cast<QmlFakes *>(this);
    const QHash<QString, QObject *> objects = {
        {QStringLiteral("window"), &self->window},
        {QStringLiteral("dialog"), &self->dialog},
        {QStringLiteral("settings"), &self->settings},
        {QStringLiteral("downloadManager"), &self->downloadManager},
        {QStringLiteral("downloadingTasksModel"), &self->downloadingTasksModel},
        {QStringLiteral("ipaInstallInfoModel"), &self->ipaInstallInfoModel},
        {QStringLiteral("mobileDeviceManager"), &self->mobileDeviceManager},
        {QStringLiteral("devInfo"), &self->devInfo},
        {QStringLiteral("installedAppModel"), &self->installedAppModel},
        {QStringLiteral("downloadedAppModel"), &self->downloadedAppModel},
        {QStringLiteral("userInfo"), &self->userInfo},
        {QStringLiteral("webWidget"), &self->webWidget},
    };
    // An unknown name yields the default pointer value, null.
    return objects.value(name);
}

void QmlFakes::install(QQmlContext *context) const
{
    for (const QString &name : contextNames())
        context->setContextProperty(name, object(name));
    // Set apart from the loop because "callLog" is not in contextNames(); object("callLog")
    // returns null.
    context->setContextProperty(QStringLiteral("callLog"), const_cast<CallLog *>(&log));
}
