/*
 * Tests packages with isZipFile or filterInvalidZips, reports the rejected ones in message boxes
 * and passes on what is left, either as one info object to a target's queue or as paths to the
 * batch list.
 */
#include "installintake.h"

#include "ipainstallinfo.h"
#include "ipainstalllistmodel.h"
#include "ipaparser.h"
#include "messagepresenter.h"
#include "packageinstalltarget.h"

namespace {

void showDamaged(const InstallIntake::Words &words, const QString &paths)
{
    // replace() leaves a text without "%1" unchanged, where arg() would warn.
    showMessageBox(words.title, QString(words.damaged).replace(QLatin1String("%1"), paths), 0);
}

} // namespace

InstallIntake::Outcome InstallIntake::installNow(IPAInstallInfo *info, const Words &words, PackageInstallTarget *target)
{
    info->setInstallNow(true);
    // With no text for a missing device this test is skipped; otherwise a null target counts as no
    // device.
    if (!words.noDevice.isEmpty() && !(target && target->isDeviceConnected())) {
        showMessageBox(words.title, words.noDevice, 0);
        return NoDevice;
    }
    if (!isZipFile(info->filePath())) {
        showDamaged(words, info->filePath());
        return Damaged;
    }
    // No device side to queue to: the services are being taken apart.
    if (!target)
        return NoDevice;
    target->enqueueInstall(info);
    return Queued;
}

QStringList InstallIntake::packagesOnly(const QStringList &paths, const Words &words)
{
    // Starts from all paths and takes out the bad ones, so the caller's order is kept.
    QStringList packages = paths;
    QString list;
    for (const QString &path : filterInvalidZips(paths)) {
        list += path + QLatin1Char('\n');
        packages.removeOne(path);
    }
    if (!list.isEmpty())
        showDamaged(words, list);
    return packages;
}

QStringList InstallIntake::addToInstaller(const QStringList &paths, const Words &words)
{
    const QStringList packages = packagesOnly(paths, words);
    for (const QString &path : packages)
        IPAInstallListModel::instance()->AddElement(path);
    return packages;
}
