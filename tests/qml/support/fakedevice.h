/*
 * Holds device state as plain properties that a test writes and QML bindings read. Nothing is
 * computed or logged here: the MEMBER properties have writers generated by moc, which store a
 * value and emit its notify signal only if it differs from the old one.
 */
#pragma once

#include <QObject>

// Stands in for the device manager ("mobileDeviceManager"): only what the documents read.
class FakeDeviceManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDevConnected MEMBER m_isDevConnected NOTIFY isDevConnectedChanged)
public:
    using QObject::QObject;

signals:
    // The generated writer passes the new value along, so handlers can use the argument instead of
    // reading the property again.
    void isDevConnectedChanged(bool);

private:
    bool m_isDevConnected = false;
};

// Stands in for the device facts ("devInfo"): sizes -1 and the jailbreak state -1 until read,
// and the state of the read (0 being read, 1 read, 2 the device refuses this computer).
class FakeDeviceInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString devName MEMBER m_devName NOTIFY devNameChanged)
    Q_PROPERTY(QString devModel MEMBER m_devModel NOTIFY devModelChanged)
    Q_PROPERTY(int isJailBreaked MEMBER m_isJailBreaked NOTIFY isJailBreakedChanged)
    Q_PROPERTY(QString devColor MEMBER m_devColor NOTIFY devColorChanged)
    Q_PROPERTY(QString activityTime MEMBER m_activityTime NOTIFY activityTimeChanged)
    Q_PROPERTY(QString systemVersion MEMBER m_systemVersion NOTIFY systemVersionChanged)
    Q_PROPERTY(QString serialsNumber MEMBER m_serialsNumber NOTIFY serialsNumberChanged)
    Q_PROPERTY(QString firmwareVersion MEMBER m_firmwareVersion NOTIFY firmwareVersionChanged)
    Q_PROPERTY(QString hardwareModel MEMBER m_hardwareModel NOTIFY hardwareModelChanged)
    Q_PROPERTY(qint64 totalDiskSize MEMBER m_totalDiskSize NOTIFY totalDiskSizeChanged)
    Q_PROPERTY(qint64 appUsage MEMBER m_appUsage NOTIFY appUsageChanged)
    Q_PROPERTY(qint64 photoUsage MEMBER m_photoUsage NOTIFY photoUsageChanged)
    Q_PROPERTY(qint64 otherUsage MEMBER m_otherUsage NOTIFY otherUsageChanged)
    Q_PROPERTY(qint64 availableDiskSize MEMBER m_availableDiskSize NOTIFY availableDiskSizeChanged)
    Q_PROPERTY(int readState MEMBER m_readState NOTIFY readStateChanged)
public:
    using QObject::QObject;

signals:
    // Each signal announces its own property alone. A test that changes the total size has to
    // write the free and used sizes as well if the document shows them.
    void devNameChanged();
    void devModelChanged();
    void isJailBreakedChanged();
    void devColorChanged();
    void activityTimeChanged();
    void systemVersionChanged();
    void serialsNumberChanged();
    void firmwareVersionChanged();
    void hardwareModelChanged();
    void totalDiskSizeChanged();
    void appUsageChanged();
    void photoUsageChanged();
    void otherUsageChanged();
    void availableDiskSizeChanged();
    // The read state is not tied to the facts: writing 1 fills in nothing, and writing 2 clears
    // nothing. A test writes the facts itself, before or after the state, depending on the order
    // it wants the document to see.
    void readStateChanged();

private:
    // The texts have no "unread" marker of their own; they start out empty.
    QString m_devName, m_devModel, m_devColor, m_activityTime, m_systemVersion, m_serialsNumber, m_firmwareVersion,
        m_hardwareModel;
    int m_isJailBreaked = -1;
    int m_readState = 0;
    // Signed 64-bit, so that -1 stays distinct from a true size of 0 and sizes beyond 2 GB fit.
    qint64 m_totalDiskSize = -1, m_appUsage = -1, m_photoUsage = -1, m_otherUsage = -1, m_availableDiskSize = -1;
};
