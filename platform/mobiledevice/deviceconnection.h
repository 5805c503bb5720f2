// A connection to a port of a device through usbmuxd, in the clear or inside TLS (this
// computer's side of it, on memory buffers, so that every wait is the library's own). Each call
// takes the deadline of the exchange it belongs to. Sends never raise SIGPIPE.
#pragma once

#include "mdinternal.h"

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace md {

// What a session needs from the pair record; the key is wiped when this goes.
struct SessionKeys
{
    SessionKeys() = default;
    ~SessionKeys();
    SessionKeys(const SessionKeys &other);
    SessionKeys &operator=(const SessionKeys &) = delete;

    std::string hostId;
    std::string systemBuid;
    std::string rootCertificate; // PEM
    std::string rootPrivateKey; // PEM
    std::string deviceCertificate; // PEM
};

class DeviceConnection
{
public:
    // Takes the descriptor of a connection that usbmuxd made to a device port.
    explicit DeviceConnection(int fd);
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection &) = delete;
    DeviceConnection &operator=(const DeviceConnection &) = delete;

    int fd() const { return m_fd; }
    bool secure() const { return m_ssl != nullptr; }
    // True when the last failure was the deadline, not the device's end of the connection.
    bool timedOut() const { return m_timedOut; }

    bool sendAll(const char *data, size_t size, const Deadline &deadline);
    bool receiveAll(char *data, size_t size, const Deadline &deadline);
    // A service message (4-byte big-endian length, then the body), whole by the deadline.
    bool readFrame(std::string *body, uint32_t maxLength, const Deadline &deadline);
    bool writeFrame(const std::string &body, const Deadline &deadline);
    // What has arrived, without waiting: the byte count, 0 when nothing has, -1 at the end.
    // Call it until it gives 0 before waiting on the socket: in TLS, records already taken
    // from the socket wait inside.
    long readAvailable(char *data, size_t size);

    // TLS as the client, presenting this computer's certificate of the pairing; a device below
    // version 10 speaks TLS 1.0 only. With `checkPeer` the device must present the certificate
    // the pairing gave it.
    bool startTls(const SessionKeys &keys, int majorVersion, bool checkPeer, const Deadline &deadline);
    // This side's close_notify, then the clear again (a stopped lockdown session).
    void leaveTls(const Deadline &deadline);

    // Ends every wait on this connection at once, from any thread; every later call fails.
    void abort();

    // Aborts every connection open now and every one made until resume(): the library stops.
    static void stopAll();
    static void resume();
    static bool stopped();

private:
    // Runs one TLS call (handshake, read, write) to its end: what TLS has to send goes out,
    // what it waits for is read, all by the deadline. The call's result; -1 on failure.
    int drive(const std::function<int()> &step, const Deadline &deadline);
    bool flushTls(const Deadline &deadline);
    // One read from the socket into TLS's input: >0 bytes, 0 nothing now, -1 the end.
    long feedTls(bool wait, const Deadline &deadline);
    void endTls();

    int m_fd;
    SSL *m_ssl = nullptr;
    BIO *m_in = nullptr; // owned by m_ssl
    BIO *m_out = nullptr; // owned by m_ssl
    std::atomic<bool> m_aborted{false};
    bool m_timedOut = false;
};

} // namespace md
