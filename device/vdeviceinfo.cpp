/*
 * Stores the device facts shown by the interface and announces each one as it is set. Every setter
 * stores first and emits second, so a directly connected slot that calls the getter finds the new
 * value. As no setter compares old with new, a slot that sets the same property again from its own
 * signal would recurse without end. The clear method goes through these setters, so a reset is
 * announced property by property.
 */
#include "vdeviceinfo.h"

VDeviceInfo::VDeviceInfo(QObject *parent)
    : QObject(parent)
{
}

// Every set signals, also of an unchanged value: the interface relies on every set being announced.
void VDeviceInfo::setDevName(const QString &value)
{
    m_devName = value;
    emit devNameChanged();
}

void VDeviceInfo::setDevModel(const QString &value)
{
    m_devModel = value;
    emit devModelChanged();
}

void VDeviceInfo::setIsJailBreaked(int value)
{
    m_isJailBreaked = value;
    emit isJailBreakedChanged();
}

void VDeviceInfo::setDevColor(const QString &value)
{
    m_devColor = value;
    emit devColorChanged();
}

void VDeviceInfo::setActivityTime(const QString &value)
{
    m_activityTime = value;
    emit activityTimeChanged();
}

void VDeviceInfo::setSystemVersion(const QString &value)
{
    m_systemVersion = value;
    emit systemVersionChanged();
}

void VDeviceInfo::setSerialsNumber(const QString &value)
{
    m_serialsNumber = value;
    emit serialsNumberChanged();
}

void VDeviceInfo::setFirmwareVersion(const QString &value)
{
    m_firmwareVersion = value;
    emit firmwareVersionChanged();
}

void VDeviceInfo::setHardwareModel(const QString &value)
{
    m_hardwareModel = value;
    emit hardwareModelChanged();
}

void VDeviceInfo::setTotalDiskSize(qint64 value)
{
    m_totalDiskSize = value;
    emit totalDiskSizeChanged();
}

void VDeviceInfo::setAppUsage(qint64 value)
{
    m_appUsage = value;
    emit appUsageChanged();
}

void VDeviceInfo::setPhotoUsage(qint64 value)
{
    m_photoUsage = value;
    emit photoUsageChanged();
}

void VDeviceInfo::setOtherUsage(qint64 value)
{
    m_otherUsage = value;
    emit otherUsageChanged();
}

void VDeviceInfo::setAvailableDiskSize(qint64 value)
{
    m_availableDiskSize = value;
    emit availableDiskSizeChanged();
}

void VDeviceInfo::setReadState(ReadState value)
{
    m_readState = value;
    emit readStateChanged();
}

// The reset is not one step: a slot run by an early signal sees the name already empty but the old
// sizes still in place.
void VDeviceInfo::clear()
{
    setDevName(QString());
    setDevModel(QString());
    // -1 rather than 0, since only values below 0 mean undetermined.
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
    // Last, so a slot directly connected to this signal finds every other value already reset.
    setReadState(Reading);
}
