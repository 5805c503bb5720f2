#include "installjob.h"

#include "ipainstallinfo.h"
#include "mobiledevicemanager.h"
#include "operationthread.h"

#include <utility>

namespace {

// What a job reports when no device manager was there to run it.
constexpr int kResultNoManager = -1;

} // namespace

InstallJob::InstallJob(IPAInstallInfo *package)
    : QObject(package)
    , m_package(package)
    , m_filePath(package->filePath())
    , m_isUpdate(package->isUpdate())
{
}

InstallJob::~InstallJob()
{
    end();
}

void InstallJob::start()
{
    m_package->setInstallJob(this);
    addCommand(m_isUpdate ? KindUpdate : KindInstall, Operation::PriorityNormal);
    OperationThread::instance()->addOperation(this);
}

void InstallJob::reportStage(int stage)
{
    if (!m_ended)
        emit stageChanged(stage);
}

void InstallJob::reportProgress(int percent)
{
    if (!m_ended)
        emit progressChanged(percent);
}

template <typename Report>
void InstallJob::endWith(Report report)
{
    if (m_ended)
        return;
    end();
    report();
    // A command still queued (the end was reported for it) runs nothing; the package deletes it.
    if (!hasPendingCommand())
        deleteLater();
}

void InstallJob::reportEnd(int result)
{
    endWith([&] { emit finished(result); });
}

void InstallJob::reportDropped()
{
    endWith([&] { emit droppedUnrun(); });
}

void InstallJob::abandon()
{
    endWith([] {});
}

void InstallJob::end()
{
    m_ended = true;
    m_cancelled = true;
    if (m_package && m_package->installJob() == this)
        m_package->setInstallJob(nullptr);
}

void InstallJob::execute(OperationKind kind)
{
    // No manager (not made, or the device road has stopped): the install fails without reaching a device.
    MobileDeviceManager *manager = MobileDeviceManager::existing();
    if ((kind != KindInstall && kind != KindUpdate) || m_cancelled)
        return;
    m_ranOnDevice = true;
    if (!manager) {
        m_result = kResultNoManager;
        return;
    }
    int lastStage = -1;
    int lastPercent = -1;
    m_result = manager->Install(
        m_filePath,
        [&](int stage, int percent) {
            // Posted to this object: they arrive before its end, which is posted after the run.
            if (stage != lastStage) {
                lastStage = stage;
                QMetaObject::invokeMethod(
                    this, [this, stage] { reportStage(stage); }, Qt::QueuedConnection);
            }
            if (percent != lastPercent) {
                lastPercent = percent;
                QMetaObject::invokeMethod(
                    this, [this, percent] { reportProgress(percent); }, Qt::QueuedConnection);
            }
        },
        &m_leftUnrun);
}

void InstallJob::ran(OperationKind)
{
    if (!std::exchange(m_ranOnDevice, false))
        return;
    if (std::exchange(m_leftUnrun, false)) {
        QMetaObject::invokeMethod(
            this, [this] { reportDropped(); }, Qt::QueuedConnection);
        return;
    }
    const int result = m_result;
    QMetaObject::invokeMethod(
        this, [this, result] { reportEnd(result); }, Qt::QueuedConnection);
}

void InstallJob::dropped(OperationKind kind)
{
    if (kind == KindInstall || kind == KindUpdate)
        QMetaObject::invokeMethod(
            this, [this] { reportDropped(); }, Qt::QueuedConnection);
}
