// Device connections and the service framing: 4-byte big-endian length + property list,
// each whole message bounded by the service time-out.
#include "mobiledevicebridge_p.h"

#include "devicelogging.h"
#include "socketio.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace bridge;

namespace {

// The variable is read on the first call and the answer kept, so changing it later has no effect.
// Unset, empty and exactly "0" mean off; anything else, even "00", means on.
bool traceEnabled()
{
    static const bool enabled = [] {
        const QByteArray value = qgetenv("QUILLON_DEVICE_TRACE");
        return !value.isEmpty() && value != "0";
    }();
    return enabled;
}

// ---- Socket I/O with time-outs: one for each whole message, however it is cut into pieces

socketio::Deadline messageDeadline()
{
    return socketio::Deadline(module().serviceTimeoutMs.load());
}

// The deadline is made here, once per call, so partial writes share one time-out instead of each
// starting a new one.
bool sendAll(int fd, const unsigned char *data, size_t length)
{
    return socketio::sendAll(fd, data, length, messageDeadline());
}

bool receiveAll(int fd, unsigned char *data, size_t length, const socketio::Deadline &deadline)
{
    // Takes what is there first: replies asked for ahead are often waiting already.
    return socketio::receiveAll(fd, data, length, deadline);
}

// The device whose missing pairing was last told: said once until the device pairs, not at
// every command that then fails.
std::atomic<DeviceHandle> g_unpairedTold{nullptr};

// Only the last unpaired device is remembered. Failures of A, A, B, A therefore warn at the first,
// third and fourth.
void notePairing(DeviceHandle device, bool paired)
{
    if (paired) {
        DeviceHandle told = device;
        // Clears the memory only if it holds this very device; another device pairing leaves it
        // alone. The exchange overwrites its first argument on a mismatch, hence the local copy.
        g_unpairedTold.compare_exchange_strong(told, nullptr);
    } else if (g_unpairedTold.exchange(device) != device) {
        qCWarning(lcDeviceManager,
                  "the device is not paired with this computer: unlock it, run `idevicepair pair` "
                  "and accept \"Trust this computer\" on the device");
    }
    // Called on every report, repeated ones included. The pointer is loaded once, so the null test
    // and the call see the same value even if setPairingCallback runs in between.
    if (PairingCallback callback = module().pairingCallback.load())
        callback(device, paired ? 1 : 0);
}

} // namespace

namespace bridge {

// A reply that is not a dictionary gives an empty reference, just as a failed receive does, so
// callers need one test only.
CFRef receiveDictionary(int socket)
{
    CFRef reply(receivePlist(socket));
    if (!hasType(reply.get(), &CFFunctions::dictionaryType))
        return CFRef();
    return reply;
}

// The order is fixed: connect, ask for pairing, then start the session. Without a pairing no
// session is tried and MDERR_NOT_PAIRED stands as the result. Callers get one failure code for
// every cause; only the log tells some of them apart.
int connectWith(const DeviceFunctions *fn, DeviceHandle device)
{
    if (!fn || !device)
        return ResultConnectFailed;
    if (fn->AMDeviceConnect(device) != 0)
        return ResultConnectFailed;
    // A device that has forgotten this computer refuses the session as not paired.
    const int session = fn->AMDeviceIsPaired(device) == 1 ? fn->AMDeviceStartSession(device) : MDERR_NOT_PAIRED;
    notePairing(device, session != MDERR_NOT_PAIRED);
    if (session == MDERR_SESSION_INSECURE)
        qCWarning(lcDeviceManager,
                  "the device would start a session without encryption: refused, as it cannot be "
                  "told from a stranger claiming to be the paired phone");
    else if (session == MDERR_TIMEOUT)
        qCWarning(lcDeviceManager, "the device does not answer");
    return session == 0 ? ResultOk : ResultConnectFailed;
}

void DeviceSession::end()
{
    if (m_ended)
        return;
    // Set before the teardown, so a second call does nothing and the session is stopped once. The
    // socket goes first, then the session, then the connection: the reverse of how they were set
    // up.
    m_ended = true;
    m_socket.reset();
    if (m_fn && m_device) {
        m_fn->AMDeviceStopSession(m_device);
        m_fn->AMDeviceDisconnect(m_device);
    }
}

AfcConnection::AfcConnection(const DeviceFunctions *fn, int socket)
    : m_fn(fn)
{
    // A failed open puts the handle back to null, which is what keeps the destructor from closing
    // a connection that never opened.
    if (m_fn && socket > 0 && m_fn->AFCConnectionOpen(socket, 0, &m_connection) != 0)
        m_connection = nullptr;
}

AfcConnection::~AfcConnection()
{
    if (m_connection)
        m_fn->AFCConnectionClose(m_connection);
}

void pauseForDevice()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace bridge

// ==== Connection

void setPairingCallback(PairingCallback callback)
{
    module().pairingCallback.store(callback);
}

int connectDevice(DeviceHandle device)
{
    return connectWith(deviceFunctions(), device);
}

int retainDevice(DeviceHandle device)
{
    const DeviceFunctions *fn = deviceFunctions();
    if (!fn || !device || fn->AMDeviceRetain(device) != 0)
        return ResultDeviceFailed;
    return ResultOk;
}

// ==== Service messages

bool sendPlist(CFPropertyListRef plist, int socket)
{
    if (socket <= 0)
        return false;
    // Length and body in one send: the service wakes once per message.
    std::string frame;
    return bridge::appendFrame(plist, &frame) && bridge::sendFrames(socket, frame);
}

// Adds to what the string already holds, so several messages can go out in one send. A 300-byte
// body is preceded by the bytes 00 00 01 2C.
bool bridge::appendFrame(const char *body, size_t length, std::string *frames)
{
    return socketio::appendFrame(frames, body, length, kMaxMessageSize);
}

bool bridge::appendFrame(CFPropertyListRef plist, std::string *frames)
{
    const CFFunctions *f = cf();
    if (!f || !plist)
        return false;
    // The byte pointer used below belongs to this object, which must outlive the append.
    CFRef body(f->CFPropertyListCreateXMLData(nullptr, plist));
    if (!body)
        return false;
    const CFIndex length = f->CFDataGetLength(body.as<CFDataRef>());
    if (length <= 0)
        return false;
    return appendFrame(reinterpret_cast<const char *>(f->CFDataGetBytePtr(body.as<CFDataRef>())), size_t(length),
                       frames);
}

// All frames in the string share one deadline, however many there are.
bool bridge::sendFrames(int socket, const std::string &frames)
{
    return socket > 0 && sendAll(socket, reinterpret_cast<const unsigned char *>(frames.data()), frames.size());
}

bool bridge::receiveFrame(int socket, std::string *body)
{
    if (socket <= 0)
        return false;
    // Made before the length is read and used for the body too: if the length takes 2 of 10
    // seconds, the body has 8 left.
    const socketio::Deadline deadline = messageDeadline();
    const auto read = [&](char *data, size_t size) {
        return receiveAll(socket, reinterpret_cast<unsigned char *>(data), size, deadline);
    };
    // An empty frame is taken as a message: the result is true with an empty body.
    if (!socketio::readFrame(read, body, kMaxMessageSize, socketio::EmptyFrame::Taken))
        return false;
    if (traceEnabled() && !body->empty()) {
        fwrite(body->data(), 1, body->size(), stdout);
        fflush(stdout);
    }
    return true;
}

CFPropertyListRef bridge::plistFromFrame(const unsigned char *body, uint32_t length)
{
    return readPlistData(body, long(length));
}

// Null stands for a missing library, a failed receive, an empty frame or an unreadable body alike.
// The library is checked first, so without it no message is taken off the socket. The caller owns
// the result.
CFPropertyListRef receivePlist(int socket)
{
    if (!cf())
        return nullptr;
    std::string body;
    if (!bridge::receiveFrame(socket, &body) || body.empty())
        return nullptr;
    return bridge::plistFromFrame(reinterpret_cast<const unsigned char *>(body.data()), uint32_t(body.size()));
}

// Zero or less restores the default. Each message reads the value when its deadline is made, so a
// change applies from the next message on.
void setServiceTimeout(int milliseconds)
{
    module().serviceTimeoutMs.store(milliseconds > 0 ? milliseconds : kDefaultServiceTimeoutMs);
}
