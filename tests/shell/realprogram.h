#pragma once

#include <QList>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class LocalStoreServer;
class MainWindow;
class QByteArray;
class QJsonObject;
class StoreCatalog;

// The real program, whole, for tests that drive it as a user does: the local store (with its
// catalog) as both of the program's servers, the registry pointing at the simulated device
// library (or at the one for real devices and the device on the wire), the main window on
// screen and the devices a test attaches. What a test sets up on top (its catalog, routes,
// settings, scenario) stays in the test.
class RealProgram
{
public:
    RealProgram();
    ~RealProgram();

    LocalStoreServer *server() const { return m_server.get(); }
    StoreCatalog *catalog() const { return m_catalog; }
    MainWindow *window() const { return m_window; }
    int device() const { return m_device; }

    // Listens on a free loopback port and points the program's store and API addresses at it;
    // add routes and change the catalog before. False when the store cannot listen.
    bool startStore();
    // Writes the settings file the main window reads as it opens: these options, in this order.
    bool writeSettings(const QList<std::pair<QString, QString>> &options);
    // Before openWindow: the program loads the device library a real device uses, and its
    // usbmuxd is the one at `usbmuxdAddress` ("UNIX:<path>", the device on the wire), instead of
    // the simulated library.
    void useWireDevice(const QString &usbmuxdAddress);
    // Points the registry at the device library (the simulated one unless useWireDevice), opens
    // the main window (at `at` when given) and waits until it is on screen.
    bool openWindow(std::optional<QPoint> at = std::nullopt);
    // Plugs in a simulated device as the scenario describes it (JSON text or a scenario file's path);
    // false when the scenario does not load (DeviceTest::Sim::lastError() says why).
    bool attach(const QByteArray &scenario);
    bool attach(const QJsonObject &scenario);
    // Quits as the program does on SIGTERM (the quit reaches a running main loop, which
    // returns, then the window's end steps), lets the simulated device's stalled replies go,
    // deletes the window and unplugs the device. Also done on destruction, if not done before.
    void close();

private:
    std::unique_ptr<LocalStoreServer> m_server;
    StoreCatalog *m_catalog = nullptr;
    MainWindow *m_window = nullptr;
    int m_device = 0;
    bool m_wire = false;
};
