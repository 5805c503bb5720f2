#pragma once

#include "policynetworkaccessmanager.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;

template <typename Service>
class ServiceSlot;

// Usage statistics posted to the store's API server as form data: a PC report once per
// program build (at quit), a device report once per device (when a device has been read) and
// a time log of every run (at the end). ClientInfo.ini in the data folder remembers what was
// reported; a report is recorded before it is posted and never retried. Every post is bounded
// by a time-out and its answer by a few KiB, so neither a dead network nor an endless answer
// can hold the program, its memory or its quit.
class UserInfoGatherer : public QObject
{
    Q_OBJECT
    // Read by the main view for the feedback page's address.
    Q_PROPERTY(QString macAddress READ macAddress CONSTANT)
    Q_PROPERTY(QString partners READ partners CONSTANT)

public:
    static UserInfoGatherer *instance();
    // Sends the time log unless the quit has, waits for the posts still under way (each
    // within its time-out), then deletes the instance.
    static void releaseInstance();

    QString macAddress() const { return m_macAddress; }
    QString partners() const { return m_partners; }

    QString clientVersion() const { return m_clientVersion; }
    void setClientVersion(const QString &version) { m_clientVersion = version; }
    QString osVersion() const { return m_osVersion; }
    QString cpuArchitecture() const { return m_cpuArchitecture; }
    QDateTime startTime() const { return m_startTime; }

    // The PC report, once per program build (path, creation and modification time).
    void reportClientInfo();
    // The time log of this run, once: posted at the quit, so that its round trip overlaps
    // the stop of the other services. From then on the posts are awaited at most one post
    // time-out in all.
    void sendTimeLog();

    // The three form bodies, fields in the store's order, every value percent-encoded UTF-8.
    QByteArray pcInfoBody() const;
    QByteArray deviceInfoBody() const;
    QByteArray timeLogBody(const QDateTime &endTime) const;

    // How long one post may take (5 s unless set, or QUILLON_TEST_POST_TIMEOUT_MS).
    int postTimeout() const { return m_postTimeoutMs; }
    void setPostTimeout(int ms) { m_postTimeoutMs = ms; }
    // The program whose build is reported: the running one unless tests set another.
    void setProgramPath(const QString &path) { m_programPath = path; }
    // Waits until every post under way has ended, at most for the post time-out (counted from
    // the time log once it has been posted); false when the time-out had to end some.
    bool waitForPosts();

    // The hardware address of the first interface that is up, not loopback, with a
    // non-zero address; empty when there is none.
    static QString readMacAddress();

public slots:
    // The device just read (on the GUI thread, before deviceInfoDone).
    void handleDeviceFieldsRead(const QString &model, const QString &platform, const QString &name,
                                const QString &systemVersion, const QString &uniqueId);
    // The device report, once per device.
    void handleDeviceInfoDone();

private:
    friend class ServiceSlot<UserInfoGatherer>;
    UserInfoGatherer();
    ~UserInfoGatherer() override;

    void sendPcInfo();
    void sendDeviceInfo();
    void postData(const QString &address, const QByteArray &body);
    QString clientInfoPath() const;
    QString programPath() const;

    PolicyNetworkAccessManager m_network{NetworkPolicy::Limits()}; // each post carries its own limits
    QString m_timeLogAddress;
    QString m_userInfoAddress;
    QString m_partners;
    QString m_clientVersion;
    QString m_osVersion;
    QString m_cpuArchitecture;
    QString m_macAddress;
    QString m_deviceId;
    QString m_devicePlatform;
    QString m_deviceName;
    QString m_deviceSystemVersion;
    QString m_deviceModel;
    QDateTime m_startTime;
    QString m_programPath;
    int m_postTimeoutMs = 5000;
    bool m_timeLogSent = false;
    QDeadlineTimer m_postsDeadline;
    QList<QPointer<QNetworkReply>> m_pending;
};
