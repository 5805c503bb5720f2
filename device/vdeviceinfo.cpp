#include "vdeviceinfo.h"

namespace {

// Stores and always signals: the interface relies on every set being announced.
template<typename T>
void store(VDeviceInfo *info, T &member, const T &value, void (VDeviceInfo::*changed)())
{
    member = value;
    emit (info->*changed)();
}

} // namespace

VDeviceInfo::VDeviceInfo(QObject *parent)
    : QObject(parent)
{
}

void VDeviceInfo::setDevName(const QString &value) { store(this, m_devName, value, &VDeviceInfo::devNameChanged); }
void VDeviceInfo::setDevModel(const QString &value) { store(this, m_devModel, value, &VDeviceInfo::devModelChanged); }
void VDeviceInfo::setIsJailBreaked(int value) { store(this, m_isJailBreaked, value, &VDeviceInfo::isJailBreakedChanged); }
void VDeviceInfo::setDevColor(const QString &value) { store(this, m_devColor, value, &VDeviceInfo::devColorChanged); }
void VDeviceInfo::setActivityTime(const QString &value) { store(this, m_activityTime, value, &VDeviceInfo::activityTimeChanged); }
void VDeviceInfo::setSystemVersion(const QString &value) { store(this, m_systemVersion, value, &VDeviceInfo::systemVersionChanged); }
void VDeviceInfo::setSerialsNumber(const QString &value) { store(this, m_serialsNumber, value, &VDeviceInfo::serialsNumberChanged); }
void VDeviceInfo::setFirmwareVersion(const QString &value) { store(this, m_firmwareVersion, value, &VDeviceInfo::firmwareVersionChanged); }
void VDeviceInfo::setHardwareModel(const QString &value) { store(this, m_hardwareModel, value, &VDeviceInfo::hardwareModelChanged); }
void VDeviceInfo::setTotalDiskSize(qint64 value) { store(this, m_totalDiskSize, value, &VDeviceInfo::totalDiskSizeChanged); }
void VDeviceInfo::setAppUsage(qint64 value) { store(this, m_appUsage, value, &VDeviceInfo::appUsageChanged); }
void VDeviceInfo::setPhotoUsage(qint64 value) { store(this, m_photoUsage, value, &VDeviceInfo::photoUsageChanged); }
void VDeviceInfo::setOtherUsage(qint64 value) { store(this, m_otherUsage, value, &VDeviceInfo::otherUsageChanged); }
void VDeviceInfo::setAvailableDiskSize(qint64 value) { store(this, m_availableDiskSize, value, &VDeviceInfo::availableDiskSizeChanged); }

void VDeviceInfo::clear()
{
    setDevName(QString());
    setDevModel(QString());
    setIsJailBreaked(-1);
    setDevColor(QString());
    setActivityTime(QString());
    setSystemVersion(QString());
    setSerialsNumber(QString());
    setFirmwareVersion(QString());
    setHardwareModel(QString());
    setTotalDiskSize(-1);
    setAppUsage(-1);
    setPhotoUsage(-1);
    setOtherUsage(-1);
    setAvailableDiskSize(-1);
}
