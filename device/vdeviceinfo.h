#pragma once

#include <QObject>
#include <QString>

// The facts of the attached device as the user interface shows them. Lives on the GUI thread;
// the device manager hands each stage of a device read over to it there. Every set emits its
// signal, changed or not.
class VDeviceInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString devName READ devName NOTIFY devNameChanged)
    Q_PROPERTY(QString devModel READ devModel NOTIFY devModelChanged)
    Q_PROPERTY(int isJailBreaked READ isJailBreaked NOTIFY isJailBreakedChanged)
    Q_PROPERTY(QString devColor READ devColor NOTIFY devColorChanged)
    Q_PROPERTY(QString activityTime READ activityTime NOTIFY activityTimeChanged)
    Q_PROPERTY(QString systemVersion READ systemVersion NOTIFY systemVersionChanged)
    Q_PROPERTY(QString serialsNumber READ serialsNumber NOTIFY serialsNumberChanged)
    Q_PROPERTY(QString firmwareVersion READ firmwareVersion NOTIFY firmwareVersionChanged)
    Q_PROPERTY(QString hardwareModel READ hardwareModel NOTIFY hardwareModelChanged)
    Q_PROPERTY(qint64 totalDiskSize READ totalDiskSize NOTIFY totalDiskSizeChanged)
    Q_PROPERTY(qint64 appUsage READ appUsage NOTIFY appUsageChanged)
    Q_PROPERTY(qint64 photoUsage READ photoUsage NOTIFY photoUsageChanged)
    Q_PROPERTY(qint64 otherUsage READ otherUsage NOTIFY otherUsageChanged)
    Q_PROPERTY(qint64 availableDiskSize READ availableDiskSize NOTIFY availableDiskSizeChanged)
    Q_PROPERTY(int readState READ readState NOTIFY readStateChanged)

public:
    // Where the facts stand: the interface says "being read" only while they are.
    enum ReadState {
        Reading = 0, // the device in use is being read (the values of a cleared record)
        Read = 1, // its values are in (stage 1 and on)
        NotPaired = 2, // it refuses this computer: not paired, trust refused or pairing forgotten
    };
    Q_ENUM(ReadState)

    explicit VDeviceInfo(QObject *parent = nullptr);

    QString devName() const { return m_devName; }
    QString devModel() const { return m_devModel; }
    // Below 0: not determined yet.
    int isJailBreaked() const { return m_isJailBreaked; }
    QString devColor() const { return m_devColor; }
    QString activityTime() const { return m_activityTime; }
    QString systemVersion() const { return m_systemVersion; }
    QString serialsNumber() const { return m_serialsNumber; }
    QString firmwareVersion() const { return m_firmwareVersion; }
    QString hardwareModel() const { return m_hardwareModel; }
    // 0 or less: not read yet.
    qint64 totalDiskSize() const { return m_totalDiskSize; }
    qint64 appUsage() const { return m_appUsage; }
    qint64 photoUsage() const { return m_photoUsage; }
    qint64 otherUsage() const { return m_otherUsage; }
    qint64 availableDiskSize() const { return m_availableDiskSize; }
    int readState() const { return m_readState; }

    void setDevName(const QString &value);
    void setDevModel(const QString &value);
    void setIsJailBreaked(int value);
    void setDevColor(const QString &value);
    void setActivityTime(const QString &value);
    void setSystemVersion(const QString &value);
    void setSerialsNumber(const QString &value);
    void setFirmwareVersion(const QString &value);
    void setHardwareModel(const QString &value);
    void setTotalDiskSize(qint64 value);
    void setAppUsage(qint64 value);
    void setPhotoUsage(qint64 value);
    void setOtherUsage(qint64 value);
    void setAvailableDiskSize(qint64 value);
    void setReadState(ReadState value);

    // Back to the values of a device not read yet, in declaration order, each with its signal,
    // then the state: being read.
    void clear();

signals:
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
    void readStateChanged();

private:
    QString m_devName;
    QString m_devModel;
    int m_isJailBreaked = -1;
    QString m_devColor;
    QString m_activityTime;
    QString m_systemVersion;
    QString m_serialsNumber;
    QString m_firmwareVersion;
    QString m_hardwareModel;
    qint64 m_totalDiskSize = -1;
    qint64 m_appUsage = -1;
    qint64 m_photoUsage = -1;
    qint64 m_otherUsage = -1;
    qint64 m_availableDiskSize = -1;
    int m_readState = Reading;
};
