// usbmuxd's device events and records on the device on the wire, through libusbmuxd (the
// library the program's device library and the stock clients use): devices announced to a
// listener, unplugged and plugged back, a pair record saved for an attached device, and the
// requests and connections the device reports to its controller.
#include "plistfixture.h"
#include "wiredeviceprocess.h"
#include "wirescenario.h"

#include <usbmuxd.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <mutex>

namespace {

// Hang guard for an awaited event, not a speed check.
constexpr auto kGuard = std::chrono::seconds(60);

struct Event
{
    int type;
    QString udid;
    bool operator==(const Event &other) const { return type == other.type && udid == other.udid; }
};

// What a libusbmuxd subscriber hears, in order.
class Listener
{
public:
    Listener() { m_subscribed = usbmuxd_events_subscribe(&m_context, &Listener::heard, this) == 0; }
    ~Listener()
    {
        if (m_subscribed)
            usbmuxd_events_unsubscribe(m_context);
    }
    bool subscribed() const { return m_subscribed; }
    // The next event, waiting for it; type 0 when none comes.
    Event next()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, kGuard, [this] { return !m_events.isEmpty(); }))
            return Event{0, QString()};
        return m_events.takeFirst();
    }

private:
    static void heard(const usbmuxd_event_t *event, void *self)
    {
        auto *listener = static_cast<Listener *>(self);
        std::lock_guard<std::mutex> lock(listener->m_mutex);
        listener->m_events.append(Event{event->event, QString::fromLatin1(event->device.udid)});
        listener->m_changed.notify_all();
    }

    usbmuxd_subscription_context_t m_context = nullptr;
    bool m_subscribed = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<Event> m_events;
};

QStringList attachedUdids()
{
    QStringList udids;
    usbmuxd_device_info_t *list = nullptr;
    const int count = usbmuxd_get_device_list(&list);
    for (int i = 0; i < count; ++i)
        udids << QString::fromLatin1(list[i].udid);
    usbmuxd_device_list_free(&list);
    return udids;
}

} // namespace

class TstWireEvents : public QObject
{
    Q_OBJECT

private slots:
    void unplugAndPlugBack();
    void pairRecords();
    void requestLogAndConnections();
};

void TstWireEvents::unplugAndPlugBack()
{
    QJsonObject second = WireScenario::device();
    QJsonObject values = second.value(QStringLiteral("values")).toObject();
    const QString otherUdid = QStringLiteral("0ther0000000000000000000000000000000000f");
    values.insert(QStringLiteral("UniqueDeviceID"), otherUdid);
    second.insert(QStringLiteral("values"), values);
    const QJsonObject scenario{{"devices", QJsonArray{WireScenario::device(), second}}};
    WireDeviceProcess wire;
    QVERIFY2(wire.start(QString::fromUtf8(QJsonDocument(scenario).toJson(QJsonDocument::Compact))),
             wire.errorOutput().constData());
    qputenv("USBMUXD_SOCKET_ADDRESS", wire.address().toUtf8());

    QCOMPARE(attachedUdids(), (QStringList{WireScenario::kUdid, otherUdid}));
    {
        Listener listener;
        QVERIFY(listener.subscribed());
        QCOMPARE(listener.next(), (Event{UE_DEVICE_ADD, WireScenario::kUdid}));
        QCOMPARE(listener.next(), (Event{UE_DEVICE_ADD, otherUdid}));

        // Each command is answered once the listeners have heard.
        QVERIFY(wire.command(QStringLiteral("detach 2")));
        QCOMPARE(attachedUdids(), QStringList{WireScenario::kUdid});
        QCOMPARE(listener.next(), (Event{UE_DEVICE_REMOVE, otherUdid}));
        QVERIFY(wire.command(QStringLiteral("attach 2")));
        QCOMPARE(listener.next(), (Event{UE_DEVICE_ADD, otherUdid}));
        QCOMPARE(attachedUdids(), (QStringList{WireScenario::kUdid, otherUdid}));
    }
    // A connection to an unplugged device is refused.
    usbmuxd_device_info_t info{};
    QCOMPARE(usbmuxd_get_device_by_udid(otherUdid.toLatin1().constData(), &info), 1);
    QVERIFY(wire.command(QStringLiteral("detach 2")));
    QVERIFY(usbmuxd_connect(info.handle, 62078) < 0);
    QVERIFY(wire.stop());
}

void TstWireEvents::pairRecords()
{
    QJsonObject device = WireScenario::device();
    device.insert(QStringLiteral("paired"), false);
    WireDeviceProcess wire;
    QVERIFY2(wire.start(QString::fromUtf8(QJsonDocument(device).toJson(QJsonDocument::Compact))),
             wire.errorOutput().constData());
    qputenv("USBMUXD_SOCKET_ADDRESS", wire.address().toUtf8());
    const QByteArray udid = WireScenario::kUdid.toLatin1();

    char *buid = nullptr;
    QCOMPARE(usbmuxd_read_buid(&buid), 0);
    QVERIFY(buid && *buid);
    std::free(buid);

    char *data = nullptr;
    uint32_t size = 0;
    QVERIFY(usbmuxd_read_pair_record(udid.constData(), &data, &size) < 0);

    usbmuxd_device_info_t info{};
    QCOMPARE(usbmuxd_get_device_by_udid(udid.constData(), &info), 1);
    Listener listener;
    QVERIFY(listener.subscribed());
    QCOMPARE(listener.next().type, int(UE_DEVICE_ADD));
    // Saved for an attached device: listeners hear that it is paired.
    const QByteArray record = makePlist(QVariantMap{{"HostID", "HOST"}}, false);
    QCOMPARE(usbmuxd_save_pair_record_with_device_id(udid.constData(), info.handle, record.constData(),
                                                     uint32_t(record.size())),
             0);
    QCOMPARE(listener.next(), (Event{UE_DEVICE_PAIRED, WireScenario::kUdid}));
    QCOMPARE(usbmuxd_read_pair_record(udid.constData(), &data, &size), 0);
    QCOMPARE(QByteArray(data, int(size)), record);
    std::free(data);
    QCOMPARE(usbmuxd_delete_pair_record(udid.constData()), 0);
    QVERIFY(usbmuxd_read_pair_record(udid.constData(), &data, &size) < 0);
    QVERIFY(wire.stop());
}

void TstWireEvents::requestLogAndConnections()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    WireDeviceProcess wire;
    QVERIFY2(wire.start(QString::fromUtf8(QJsonDocument(WireScenario::device()).toJson(QJsonDocument::Compact))),
             wire.errorOutput().constData());
    const WireDeviceProcess::Run run =
        wire.run(QStringLiteral("ideviceinfo"), {QStringLiteral("-k"), QStringLiteral("ProductVersion")});
    QCOMPARE(run.exitCode, 0);

    // The client is gone once the device has seen its connection end.
    QString answer;
    QTRY_VERIFY_WITH_TIMEOUT(wire.command(QStringLiteral("connections 1"), &answer)
                                 && answer.endsWith(QLatin1String("lockdown=0 services=0")),
                             60000);

    const QString log = folder.filePath(QStringLiteral("log.xml"));
    QVERIFY(wire.command(QStringLiteral("log 1 ") + log));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList calls;
    for (const QVariant &entry : readPlist(file.readAll()).toList()) {
        const QVariantMap request = entry.toMap();
        if (request.value(QStringLiteral("Service")) == QLatin1String("lockdown"))
            calls << request.value(QStringLiteral("Call")).toString();
    }
    // The handshake of an old device, then the value read inside the session, which is stopped.
    QCOMPARE(calls, (QStringList{"QueryType", "GetValue", "ValidatePair", "StartSession", "GetValue", "StopSession"}));
    QVERIFY(wire.stop());
}

QTEST_GUILESS_MAIN(TstWireEvents)
#include "tst_wireevents.moc"
