/*
 * Turns each file operation into one request packet and one reply on the device connection. The
 * public calls build the operation's data from little-endian words and NUL-ended paths, pass it to
 * exchange, and check the kind of reply before they use its contents. exchange holds one lock from
 * the first byte sent to the last received, so requests of two threads can't mix. An exchange that
 * stops midway leaves the stream at an unknown position, so the client stays broken and later
 * calls fail without touching the connection.
 */
#include "afcclient.h"

#include "MobileDevice.h"
#include "deviceconnection.h"

#include <cstring>

namespace md {

namespace {

// The array has a ninth byte, its NUL; the packet and the comparison take only the first 8.
constexpr char kMagic[] = "CFA6LPAA";
constexpr size_t kHeaderBytes = 40;

enum Operation : uint64_t {
    OpStatus = 0x01,
    OpData = 0x02,
    OpReadDirectory = 0x03,
    OpFileInfo = 0x0a,
    OpFileOpen = 0x0d,
    OpFileOpenResult = 0x0e,
    OpFileRead = 0x0f,
    OpFileWrite = 0x10,
    OpFileClose = 0x14,
};

// The protocol's status codes, as far as the library's callers tell them apart.
int resultOf(uint64_t status)
{
    // A status not listed becomes an error, so only 0 passes as success.
    switch (status) {
    case 0:
        return MDERR_OK;
    case 7:
        return AFCERR_INVALID_ARGUMENT;
    case 8:
        return AFCERR_NOT_FOUND;
    case 10:
        return AFCERR_PERMISSION_DENIED;
    case 18:
        return AFCERR_NO_SPACE;
    case 4:
    case 5:
    case 20:
        return AFCERR_IO;
    default:
        return AFCERR_UNKNOWN;
    }
}

uint64_t readLe64(const char *p)
{
    uint64_t value = 0;
    // Starts at the highest byte, p[7]. The cast keeps a byte of 0x80 or more from being
    // sign-extended over the bytes already gathered.
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(p[i]);
    return value;
}

std::string le64(uint64_t value)
{
    std::string out(8, '\0');
    // Lowest byte first: 40 becomes 0x28 and seven zero bytes.
    for (int i = 0; i < 8; ++i)
        out[size_t(i)] = char(value >> (8 * i));
    return out;
}

// NUL-separated texts; a last one without its NUL is dropped.
std::vector<std::string> textsOf(const std::string &data)
{
    std::vector<std::string> texts;
    // "a\0b\0" gives "a" and "b", while "a\0b" gives only "a". Two NULs in a row give an empty
    // text, which keeps keys and values in step.
    for (size_t at = 0; at < data.size();) {
        const size_t end = data.find('\0', at);
        if (end == std::string::npos)
            break;
        texts.push_back(data.substr(at, end - at));
        at = end + 1;
    }
    return texts;
}

} // namespace

AfcClient::AfcClient(std::unique_ptr<DeviceConnection> connection)
    : m_connection(std::move(connection))
{
}

AfcClient::~AfcClient() = default;

int AfcClient::failure() const
{
    return m_timedOut ? AFCERR_TIMEOUT : AFCERR_NOT_CONNECTED;
}

int AfcClient::exchange(uint64_t operation, const std::string &data, const char *payload, size_t payloadSize,
                        Reply *reply)
{
    std::lock_guard<std::mutex> guard(m_io);
    if (m_broken)
        return failure();
    // Each early return below leaves this set, as the start of the next reply could no longer be
    // found.
    m_broken = true; // until the reply is in hand
    const Deadline by = deadline(Wait::Reply);
    ++m_packet;
    std::string packet(kMagic, 8);
    // Only the whole length counts the payload: a write of 100 bytes has the 8-byte handle as
    // data, so the two lengths are 148 and 48.
    packet += le64(kHeaderBytes + data.size() + payloadSize);
    packet += le64(kHeaderBytes + data.size());
    packet += le64(m_packet);
    packet += le64(operation);
    packet += data;
    char header[kHeaderBytes];
    const bool sent = m_connection->sendAll(packet.data(), packet.size(), by)
        && (payloadSize == 0 || m_connection->sendAll(payload, payloadSize, by));
    if (!sent || !m_connection->receiveAll(header, sizeof header, by)) {
        m_timedOut = m_connection->timedOut();
        return failure();
    }
    const uint64_t whole = readLe64(header + 8);
    // Must be at least 40 and at most the whole length; with both tested first, the subtraction of
    // kHeaderBytes below can't wrap.
    const uint64_t headerLength = readLe64(header + 16);
    // The lengths are the device's word: checked against each other and the bound first.
    if (std::memcmp(header, kMagic, 8) != 0 || readLe64(header + 24) != m_packet || headerLength < kHeaderBytes
        || whole < headerLength || whole - kHeaderBytes > kMaxAfcReply)
        return failure();
    reply->operation = readLe64(header + 32);
    reply->data.assign(size_t(whole - kHeaderBytes), '\0');
    if (!reply->data.empty() && !m_connection->receiveAll(&reply->data[0], reply->data.size(), by)) {
        m_timedOut = m_connection->timedOut();
        return failure();
    }
    // The whole reply has been read, so the stream stands at the next header. An error status from
    // the device therefore fails this call only.
    m_broken = false;
    if (reply->operation == OpStatus)
        return reply->data.size() >= 8 ? resultOf(readLe64(reply->data.data())) : AFCERR_UNKNOWN;
    return MDERR_OK;
}

int AfcClient::readDirectory(const std::string &path, std::vector<std::string> *names)
{
    Reply reply;
    const int result = exchange(OpReadDirectory, path + '\0', nullptr, 0, &reply);
    if (result != MDERR_OK)
        return result;
    // A bare success status carries no listing; *names is left as it was.
    if (reply.operation != OpData)
        return AFCERR_UNKNOWN;
    *names = textsOf(reply.data);
    return MDERR_OK;
}

int AfcClient::fileInfo(const std::string &path, std::vector<std::string> *pairs)
{
    Reply reply;
    const int result = exchange(OpFileInfo, path + '\0', nullptr, 0, &reply);
    if (result != MDERR_OK)
        return result;
    if (reply.operation != OpData)
        return AFCERR_UNKNOWN;
    *pairs = textsOf(reply.data);
    return MDERR_OK;
}

int AfcClient::openFile(const std::string &path, uint64_t mode, uint64_t *handle)
{
    Reply reply;
    const int result = exchange(OpFileOpen, le64(mode) + path + '\0', nullptr, 0, &reply);
    if (result != MDERR_OK)
        return result;
    // The handle takes 8 bytes, so a shorter reply is refused before it is decoded.
    if (reply.operation != OpFileOpenResult || reply.data.size() < 8)
        return AFCERR_UNKNOWN;
    *handle = readLe64(reply.data.data());
    return MDERR_OK;
}

int AfcClient::write(uint64_t handle, const char *data, size_t size)
{
    Reply reply;
    const int result = exchange(OpFileWrite, le64(handle), data, size, &reply);
    if (result != MDERR_OK)
        return result;
    // exchange has already turned a failing status into an error; what is left to refuse here is a
    // reply of another kind.
    return reply.operation == OpStatus ? MDERR_OK : AFCERR_UNKNOWN;
}

int AfcClient::read(uint64_t handle, char *data, uint32_t *length)
{
    Reply reply;
    const int result = exchange(OpFileRead, le64(handle) + le64(*length), nullptr, 0, &reply);
    if (result != MDERR_OK) {
        *length = 0;
        return result;
    }
    // The caller's buffer holds *length bytes: 5000 bytes in answer to a request for 4096 are
    // refused, not cut short.
    if (reply.operation != OpData || reply.data.size() > *length) {
        *length = 0;
        return AFCERR_UNKNOWN;
    }
    // Fewer bytes than asked for, even none, is still a success.
    std::memcpy(data, reply.data.data(), reply.data.size());
    *length = uint32_t(reply.data.size());
    return MDERR_OK;
}

int AfcClient::closeFile(uint64_t handle)
{
    Reply reply;
    const int result = exchange(OpFileClose, le64(handle), nullptr, 0, &reply);
    if (result != MDERR_OK)
        return result;
    return reply.operation == OpStatus ? MDERR_OK : AFCERR_UNKNOWN;
}

} // namespace md
