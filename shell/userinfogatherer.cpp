/*
 * Posts facts about this machine, the program build and a connected device to the API server as
 * form data, without blocking the caller. The two one-time reports are first compared with
 * ClientInfo.ini and recorded there before they go out. Each post runs through postData(), which
 * enters its reply in m_pending; the reply's finished handler takes it out again. At the end of
 * the run the time log starts a shared deadline, and waitForPosts() runs a local event loop until
 * the pending replies finish or that deadline passes. Replies still open when the object is
 * destroyed are aborted.
 */
#include "userinfogatherer.h"

#include "registry.h"
#include "serverconfig.h"
#include "serviceslot.h"
#include "settings.h"
#include "shelllogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace {
// The store's answer to a post is not used: this much of it is read and dropped, and an
// answer that goes on past it ends the post.
constexpr qint64 kReplyBytes = 4096;

// Every value percent-encoded as UTF-8: texts from the device ("&", "=") cannot add or
// rewrite fields, and form decoders read it back unchanged.
QByteArray field(const char *name, const QString &value)
{
    // The name goes in unencoded, so it must already be fit for a form; a value such as "a&b=c"
    // becomes "a%26b%3Dc".
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// Some file systems keep no birth time, and Qt then returns an invalid date. The metadata change
// time stands in, but it also moves when permissions change, so there such a change makes the
// program count as a new build.
QDateTime creationTime(const QFileInfo &info)
{
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}
}

UserInfoGatherer *UserInfoGatherer::instance()
{
    return ServiceSlot<UserInfoGatherer>::get();
}

void UserInfoGatherer::releaseInstance()
{
    UserInfoGatherer *gatherer = instance();
    if (!gatherer)
        return;
    // Sent before the wait, so that the wait covers the time log too. If it was sent earlier, this
    // call does nothing.
    gatherer->sendTimeLog();
    gatherer->waitForPosts();
    delete gatherer;
}

// The start time of the run is the moment this object is built, not the start of the process. The
// hardware address and the architecture are read once here and keep their values for the whole
// run.
UserInfoGatherer::UserInfoGatherer()
    : m_timeLogAddress(QStringLiteral("/API/TimeLog.ashx"))
    , m_userInfoAddress(QStringLiteral("/API/UserInfo.ashx"))
    , m_startTime(QDateTime::currentDateTime())
{
    // Tests of the quit against a dead server set a short wait.
    bool ok = false;
    // An unset or non-numeric variable leaves ok false, and zero or less is refused below, so the
    // default time-out stays in both cases.
    const int testTimeout = qEnvironmentVariableIntValue("QUILLON_TEST_POST_TIMEOUT_MS", &ok);
    if (ok && testTimeout > 0)
        m_postTimeoutMs = testTimeout;
    m_macAddress = readMacAddress();
    // The statistics server knows Windows versions by name and takes "其他" (other) for any
    // other system.
    m_osVersion = QStringLiteral("其他");
    m_cpuArchitecture = Registry::readString(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"),
        QStringLiteral("PROCESSOR_ARCHITECTURE"));
}

// The aborts run in the destructor's body, while the members still exist, because each finished
// handler still uses m_pending.
UserInfoGatherer::~UserInfoGatherer()
{
    ServiceSlot<UserInfoGatherer>::withdraw(this);
    // A copy: an abort finishes the reply at once, which takes it out of m_pending.
    const QList<QPointer<QNetworkReply>> pending = m_pending;
    for (const QPointer<QNetworkReply> &reply : pending) {
        if (reply)
            reply->abort();
    }
}

QString UserInfoGatherer::readMacAddress()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QString address = interface.hardwareAddress();
        QString digits = address;
        // With colons and zeros removed, "00:00:00:00:00:00" leaves nothing and the interface is
        // skipped, while "00:1A:00:00:00:00" leaves "1A" and counts as a real address.
        digits.remove(QLatin1Char(':')).remove(QLatin1Char('0'));
        if (!address.isEmpty() && !digits.isEmpty())
            return address.toUpper();
    }
    return QString();
}

QString UserInfoGatherer::clientInfoPath() const
{
    return QDir(Settings::instance()->dataFolder()).filePath(QStringLiteral("ClientInfo.ini"));
}

QString UserInfoGatherer::programPath() const
{
    return m_programPath.isEmpty() ? QCoreApplication::applicationFilePath() : m_programPath;
}

void UserInfoGatherer::reportClientInfo()
{
    const QFileInfo program(programPath());
    const QString path = program.absoluteFilePath();
    const QDateTime created = creationTime(program);
    const QDateTime modified = program.lastModified();

    QSettings record(clientInfoPath(), QSettings::IniFormat);
    // On a first run the stored path is empty and cannot match, so the report goes out. After
    // that, a difference in any one of the three values is enough.
    if (record.value(QStringLiteral("FilePath")).toString() == path
        && record.value(QStringLiteral("Created")).toDateTime() == created
        && record.value(QStringLiteral("LastModified")).toDateTime() == modified)
        return;
    // Only the latest build is remembered: going back to an earlier program file differs from the
    // record again and is reported again.
    record.setValue(QStringLiteral("FilePath"), path);
    record.setValue(QStringLiteral("Created"), created);
    record.setValue(QStringLiteral("LastModified"), modified);
    record.sync();
    sendPcInfo();
}

// Only stores the values, replacing those of the device before; handleDeviceInfoDone() then
// reports whatever is held here, so it must run after this.
void UserInfoGatherer::handleDeviceFieldsRead(const QString &model, const QString &platform, const QString &name,
                                              const QString &systemVersion, const QString &uniqueId)
{
    m_deviceModel = model;
    m_devicePlatform = platform;
    m_deviceName = name;
    m_deviceSystemVersion = systemVersion;
    m_deviceId = uniqueId;
}

void UserInfoGatherer::handleDeviceInfoDone()
{
    // A device without an identifier cannot be told from another: it is never reported.
    if (m_deviceId.isEmpty())
        return;
    QSettings record(clientInfoPath(), QSettings::IniFormat);
    QString devices = record.value(QStringLiteral("Devices")).toString();
    // Stored percent-encoded, so the separator never occurs inside one; the usual identifiers
    // (hexadecimal and "-") read the same either way, so older records still match.
    const QString stored = QString::fromLatin1(QUrl::toPercentEncoding(m_deviceId));
    // Whole entries are compared, so "A1" is not taken as known just because "A12" is in the list.
    if (devices.split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(stored))
        return;
    // A list that lacks its closing separator gets one first; otherwise "A1" and a new "B2" would
    // fuse into "A1B2". With it the record becomes "A1;B2;".
    if (!devices.isEmpty() && !devices.endsWith(QLatin1Char(';')))
        devices += QLatin1Char(';');
    record.setValue(QStringLiteral("Devices"), devices + stored + QLatin1Char(';'));
    record.sync();
    sendDeviceInfo();
}

QByteArray UserInfoGatherer::pcInfoBody() const
{
    return QList<QByteArray>{field("PC_Mac", m_macAddress), field("PC_OSVersion", m_osVersion),
                             field("PC_Bit", m_cpuArchitecture), field("PC_ClientVersion", m_clientVersion),
                             field("p_Partners", m_partners)}
        .join('&');
}

// The model fills both p_Model and p_PlatformName. The fixed parts are joined as they stand, since
// they hold nothing that needs encoding.
QByteArray UserInfoGatherer::deviceInfoBody() const
{
    return QList<QByteArray>{"client=pc",
                             field("p_Platform", m_devicePlatform),
                             field("p_SystemVersion", m_deviceSystemVersion),
                             field("p_Model", m_deviceModel),
                             field("p_UniqueIdentifier", m_deviceId),
                             field("p_Name", m_deviceName),
                             field("p_PlatformName", m_deviceModel),
                             "p_Client=",
                             field("p_Partners", m_partners)}
        .join('&');
}

// Here p_UniqueIdentifier is this computer's hardware address, while in the device report it is
// the device's identifier. The times are local clock times in Qt's text format, without an offset;
// their spaces and colons are percent-encoded by field().
QByteArray UserInfoGatherer::timeLogBody(const QDateTime &endTime) const
{
    return QList<QByteArray>{"client=pc", field("p_UniqueIdentifier", m_macAddress),
                             field("startTime", m_startTime.toString(Qt::TextDate)),
                             field("endTime", endTime.toString(Qt::TextDate)), field("p_Partners", m_partners)}
        .join('&');
}

void UserInfoGatherer::sendPcInfo()
{
    postData(m_userInfoAddress, pcInfoBody());
}

void UserInfoGatherer::sendDeviceInfo()
{
    postData(m_userInfoAddress, deviceInfoBody());
}

void UserInfoGatherer::sendTimeLog()
{
    if (m_timeLogSent)
        return;
    // Besides stopping a second time log, the flag makes waitForPosts() count from the deadline
    // set next, so the two must be set together.
    m_timeLogSent = true;
    m_postsDeadline.setRemainingTime(m_postTimeoutMs);
    postData(m_timeLogAddress, timeLogBody(QDateTime::currentDateTime()));
}

// Posts without waiting: the reply is not read, and the time-out ends a post that hangs.
void UserInfoGatherer::postData(const QString &address, const QByteArray &body)
{
    QNetworkRequest request(ServerConfig::apiAddress(address));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    // Of the answer a few KiB at most: the post itself has arrived by then.
    PolicyNetworkAccessManager::setLimits(&request, {kReplyBytes, m_postTimeoutMs, 0});
    QNetworkReply *reply = m_network.post(request, body);
    // The small buffer works only together with the skip below: if nobody emptied it, a longer
    // answer would stall until the time-out.
    reply->setReadBufferSize(kReplyBytes);
    connect(reply, &QNetworkReply::readyRead, this, [reply] { reply->skip(reply->bytesAvailable()); });
    // The list holds guarded pointers, so a reply deleted elsewhere turns null instead of
    // dangling; readers of the list must check for that.
    m_pending.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, address] {
        // An answer dropped for its size ends with an error although the post itself was
        // delivered, so it is not logged as given up.
        const bool answerCut = PolicyNetworkAccessManager::droppedFor(reply) == PolicyNetworkAccessManager::Drop::Size;
        if (reply->error() != QNetworkReply::NoError && !answerCut)
            qCWarning(lcShell).noquote() << "statistics post to" << address << "given up:" << reply->errorString();
        m_pending.removeAll(reply);
        // The reply is still emitting its signal here, so it may only be deleted later, from the
        // event loop.
        reply->deleteLater();
    });
}

bool UserInfoGatherer::waitForPosts()
{
    m_pending.removeAll(nullptr);
    if (m_pending.isEmpty())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (const QPointer<QNetworkReply> &reply : std::as_const(m_pending)) {
        // The queued connection runs this check from the loop, after the handler in postData() has
        // removed the finished reply from m_pending. The loop quits once no reply in the list is
        // running.
        connect(
            reply, &QNetworkReply::finished, &loop,
            [this, &loop] {
                m_pending.removeAll(nullptr);
                bool running = false;
                for (const QPointer<QNetworkReply> &r : std::as_const(m_pending))
                    running = running || (r && r->isRunning());
                if (!running)
                    loop.quit();
            },
            Qt::QueuedConnection);
    }
    // After the time log only the rest of its deadline is left: with 5000 ms allowed and 3000 ms
    // already spent on the quit, the wait is 2000 ms. A deadline already passed gives 0, so the
    // loop ends almost at once and the remaining posts are aborted below.
    deadline.start(m_timeLogSent ? int(qMax<qint64>(0, m_postsDeadline.remainingTime())) : m_postTimeoutMs);
    // Clicks and keys are held back during the wait, so the user cannot start new actions from
    // inside it; network events and timers go on.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    bool ended = true;
    // A copy again, because abort() changes m_pending through the finished handler.
    const QList<QPointer<QNetworkReply>> pending = m_pending;
    for (const QPointer<QNetworkReply> &reply : pending) {
        if (reply && reply->isRunning()) {
            ended = false;
            reply->abort();
        }
    }
    return ended;
}
