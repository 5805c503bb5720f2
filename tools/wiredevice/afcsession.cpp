/*
 * Answers Apple File Conduit requests for a simulated device over a TLS channel. run loops over
 * one packet at a time: read checks and splits it, answer works on the shared device under its
 * mutex, and send writes the reply with the request's own number. Client paths are placed below
 * the session's root before they reach the device's file tree. Open files live in m_open and are
 * addressed by the handle that the open reply returned. The session ends when a packet is
 * malformed, the channel fails or the device is no longer attached.
 */
#include "afcsession.h"

#include "MobileDevice.h"
#include "afcservice.h"
#include "device.h"
#include "tlschannel.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace wire {
namespace {

// Eight characters go on the wire; the literal's closing NUL does not, which is why the length 8
// is given wherever this is used.
constexpr char kMagic[] = "CFA6LPAA";
// The magic's 8 bytes and four little-endian 64-bit words: whole length, header length, packet
// number and operation.
constexpr size_t kHeaderBytes = 40;
// Paths and handles: a request's header data is small. Writes carry their bytes as payload.
constexpr uint64_t kMaxDataBytes = 64 * 1024;
constexpr uint64_t kMaxPayloadBytes = 16u << 20;
// A larger read is answered with this much, and the client has to ask again for the rest.
constexpr uint64_t kMaxReadBytes = 1u << 20;
constexpr const char *kLogService = "afc";

enum Operation : uint64_t {
    OpStatus = 0x01,
    OpData = 0x02,
    OpReadDirectory = 0x03,
    OpMakeDirectory = 0x09,
    OpFileInfo = 0x0a,
    OpDeviceInfo = 0x0b,
    OpFileOpen = 0x0d,
    OpFileOpenResult = 0x0e,
    OpFileRead = 0x0f,
    OpFileWrite = 0x10,
    OpFileClose = 0x14,
    OpFileLock = 0x1b,
};

// The protocol's status codes.
enum Status : uint64_t {
    StatusSuccess = 0,
    StatusUnknownError = 1,
    StatusInvalidArgument = 7,
    StatusNotFound = 8,
    StatusPermissionDenied = 10,
    StatusNotSupported = 15,
    StatusNoSpace = 18,
    StatusIoError = 20,
};

// Goes from the highest byte down, so the result does not depend on the host's byte order. The
// cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the others.
uint64_t readLe64(const char *p)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(p[i]);
    return value;
}

std::string le64(uint64_t value)
{
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i)
        out[size_t(i)] = static_cast<char>(value >> (8 * i));
    return out;
}

// Translates the device library's result codes to the protocol's; a code without a counterpart
// becomes the unknown error.
uint64_t statusOf(int result)
{
    switch (result) {
    case MDERR_OK:
        return StatusSuccess;
    case AFCERR_NOT_FOUND:
        return StatusNotFound;
    case AFCERR_NO_SPACE:
        return StatusNoSpace;
    case AFCERR_IO:
        return StatusIoError;
    case AFCERR_INVALID_ARGUMENT:
        return StatusInvalidArgument;
    case AFCERR_PERMISSION_DENIED:
        return StatusPermissionDenied;
    default:
        return StatusUnknownError;
    }
}

// A NUL-terminated text at `offset` of the data; false when there is no NUL.
bool textAt(const std::string &data, size_t offset, std::string *text)
{
    // An offset equal to the size is allowed through and then fails for want of a NUL.
    if (offset > data.size())
        return false;
    const size_t end = data.find('\0', offset);
    if (end == std::string::npos)
        return false;
    *text = data.substr(offset, end - offset);
    return true;
}

// Keys and values alternate, each ended by a NUL: the pair Model and iPhone becomes 13 bytes, 6
// for the key and 7 for the value.
std::string joined(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::string out;
    for (const auto &pair : pairs) {
        out += pair.first;
        out += '\0';
        out += pair.second;
        out += '\0';
    }
    return out;
}

} // namespace

AfcSession::AfcSession(std::shared_ptr<simdev::Device> device, TlsChannel &channel, std::string root)
    : m_device(std::move(device))
    , m_channel(channel)
    , m_root(std::move(root))
{
    m_open.device = m_device;
}

void AfcSession::run()
{
    for (;;) {
        // Fresh objects in each pass, so no bytes of an earlier request or reply carry over.
        Request request;
        Reply reply;
        // The reply is made under the device's lock and sent after it is let go.
        if (!read(&request) || !answer(request, &reply) || !send(request.number, reply.operation, reply.data))
            return;
    }
}

bool AfcSession::read(Request *request)
{
    char header[kHeaderBytes];
    if (!m_channel.waitReadable() || !m_channel.readExactly(header, sizeof header))
        return false;
    if (std::memcmp(header, kMagic, 8) != 0)
        return false;
    // The whole length includes the header, and the header length includes the 40 fixed bytes. A
    // write of 100 bytes with its 8-byte handle has 48 and 148. The values are unsigned, so each
    // subtraction below comes after the comparison that keeps it from wrapping.
    const uint64_t whole = readLe64(header + 8);
    const uint64_t headerLength = readLe64(header + 16);
    request->number = readLe64(header + 24);
    request->operation = readLe64(header + 32);
    // The lengths are the peer's word: checked against each other and the bounds first.
    if (headerLength < kHeaderBytes || whole < headerLength || headerLength - kHeaderBytes > kMaxDataBytes
        || whole - headerLength > kMaxPayloadBytes)
        return false;
    // The header's data comes before the payload in the stream, so the two reads cannot change
    // places.
    return m_channel.readGrowing(&request->data, headerLength - kHeaderBytes)
        && m_channel.readGrowing(&request->payload, whole - headerLength);
}

std::string AfcSession::devicePath(const std::string &path) const
{
    // A root of "/" is dropped because each component brings its own slash. Root "/r" with
    // components a and b gives "/r/a/b"; root "/" with no components falls back to "/".
    std::string out = m_root == "/" ? std::string() : m_root;
    for (const std::string &part : simdev::AfcTree::components(path))
        out += "/" + part;
    return out.empty() ? "/" : out;
}

bool AfcSession::send(uint64_t number, uint64_t operation, const std::string &data)
{
    // Status and handle replies carry their word in the header; data replies as payload.
    const bool inHeader = operation != OpData;
    // With 8 bytes of data, a status reply has both lengths at 48, while a data reply has a header
    // length of 40 and a whole length of 48.
    const uint64_t headerLength = kHeaderBytes + (inHeader ? data.size() : 0);
    std::string packet(kMagic, 8);
    packet += le64(kHeaderBytes + data.size());
    packet += le64(headerLength);
    packet += le64(number);
    packet += le64(operation);
    packet += data;
    return m_channel.writeAll(packet.data(), packet.size());
}

// Returns true so that answer can fill the reply and report that there is one to send in a single
// statement.
bool AfcSession::Reply::set(uint64_t op, std::string bytes)
{
    operation = op;
    data = std::move(bytes);
    return true;
}

bool AfcSession::Reply::status(int result)
{
    return set(OpStatus, le64(statusOf(result)));
}

// Returning false ends the session without a reply. A break out of the switch means that the
// request's data was too short or lacked its NUL, and leads to the invalid-argument status at the
// end.
bool AfcSession::answer(const Request &request, Reply *reply)
{
    simdev::Device &device = *m_device;
    // Held until return, so the tree, the device's values and the log are used under one lock. It
    // is a unique_lock because the write case passes it on to writeOpenFile.
    std::unique_lock<std::mutex> lock(device.mutex);
    if (!device.attached)
        return false;
    std::string path;
    switch (request.operation) {
    case OpReadDirectory: {
        std::vector<std::string> names;
        if (!textAt(request.data, 0, &path))
            break;
        device.record(kLogService, "AFCDirectoryOpen", nullptr, devicePath(path).c_str());
        if (!device.tree.list(devicePath(path), &names))
            return reply->status(AFCERR_NOT_FOUND);
        // Each name ends with a NUL, the last one too; a directory without names gives an empty
        // data reply.
        std::string list;
        for (const std::string &name : names)
            list += name + '\0';
        return reply->set(OpData, list);
    }
    case OpFileInfo: {
        simdev::AfcTree::Info info;
        if (!textAt(request.data, 0, &path))
            break;
        device.record(kLogService, "AFCFileInfoOpen", nullptr, devicePath(path).c_str());
        if (!device.tree.stat(devicePath(path), &info))
            return reply->status(AFCERR_NOT_FOUND);
        return reply->set(OpData, joined(simdev::fileInfoPairs(info)));
    }
    case OpDeviceInfo: {
        // Gives the number as decimal text, and "0" when the key is missing or is not an unsigned
        // integer.
        auto number = [&](const char *key) {
            uint64_t value = 0;
            if (plist_t node = device.value("com.apple.disk_usage", key);
                node && plist_get_node_type(node) == PLIST_UINT)
                plist_get_uint_val(node, &value);
            return std::to_string(value);
        };
        const std::string model = simdev::dictString(device.domains[""].get(), "ProductType").value_or("iPhone");
        return reply->set(OpData,
                          joined({{"Model", model},
                                  {"FSTotalBytes", number("TotalDiskCapacity")},
                                  {"FSFreeBytes", number("TotalDataAvailable")},
                                  {"FSBlockSize", "4096"}}));
    }
    case OpMakeDirectory:
        if (!textAt(request.data, 0, &path))
            break;
        // The tree reports only success or failure, so each failure to create the directory is
        // answered as not found.
        return reply->status(device.tree.makeDirectory(devicePath(path)) ? MDERR_OK : AFCERR_NOT_FOUND);
    case OpFileOpen: {
        // The data starts with an 8-byte open mode, and the path follows it.
        if (request.data.size() < 8 || !textAt(request.data, 8, &path))
            break;
        device.record(kLogService, "AFCFileRefOpen", nullptr, devicePath(path).c_str());
        uint64_t ref = 0;
        const int result =
            simdev::openDeviceFile(device, m_open, devicePath(path), readLe64(request.data.data()), &ref);
        return result == MDERR_OK ? reply->set(OpFileOpenResult, le64(ref)) : reply->status(result);
    }
    case OpFileRead: {
        if (request.data.size() < 16)
            break;
        // The data holds the handle and then the wanted length. An unknown handle and a file that
        // can no longer be read get the same answer.
        auto file = m_open.files.find(readLe64(request.data.data()));
        std::string content;
        if (file == m_open.files.end() || !device.tree.read(file->second.path, &content))
            return reply->status(AFCERR_NOT_FOUND);
        // The content is fetched anew for each read and may have shrunk, so the offset is clamped
        // first; otherwise the subtraction below would wrap. With 10 bytes, offset 8 and 100
        // wanted, 2 bytes are sent and the offset becomes 10. The next read returns empty data,
        // which marks the end of the file.
        const uint64_t offset = std::min<uint64_t>(file->second.offset, content.size());
        const uint64_t amount = std::min({readLe64(request.data.data() + 8), content.size() - offset, kMaxReadBytes});
        file->second.offset = offset + amount;
        return reply->set(OpData, content.substr(size_t(offset), size_t(amount)));
    }
    case OpFileWrite: {
        if (request.data.size() < 8)
            break;
        // The handle comes in the header's data and the bytes to write in the payload, whose bound
        // in read keeps its size within 32 bits.
        auto file = m_open.files.find(readLe64(request.data.data()));
        if (file == m_open.files.end())
            return reply->status(AFCERR_INVALID_ARGUMENT);
        const int result =
            simdev::writeOpenFile(lock, device, file->second, request.payload.data(), uint32_t(request.payload.size()));
        // Unplugged mid-write: the cable is gone, nothing answers.
        return result != AFCERR_NOT_CONNECTED && reply->status(result);
    }
    case OpFileClose: {
        if (request.data.size() < 8)
            break;
        auto file = m_open.files.find(readLe64(request.data.data()));
        if (file == m_open.files.end())
            return reply->status(AFCERR_INVALID_ARGUMENT);
        // Recorded before the erase, because the path belongs to the entry being removed.
        device.record(kLogService, "AFCFileRefClose", nullptr, file->second.path.c_str());
        m_open.files.erase(file);
        return reply->status(MDERR_OK);
    }
    // Answered with success without looking at the handle; no lock is kept.
    case OpFileLock:
        return reply->status(MDERR_OK);
    default:
        // Set directly, since statusOf has no result code that leads to this status.
        return reply->set(OpStatus, le64(StatusNotSupported));
    }
    return reply->status(AFCERR_INVALID_ARGUMENT);
}

} // namespace wire
