// The file service's protocol on a device connection: packets of a 40-byte header ("CFA6LPAA",
// then four little-endian 64-bit words: whole length, header length, packet number, operation),
// the operation's data and a payload. Each request and its whole reply by one deadline; a reply
// bounded before anything is read for it.
#pragma once

#include "mdinternal.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace md {

class DeviceConnection;

class AfcClient
{
public:
    explicit AfcClient(std::unique_ptr<DeviceConnection> connection);
    ~AfcClient();
    AfcClient(const AfcClient &) = delete;
    AfcClient &operator=(const AfcClient &) = delete;

    // Each returns MDERR_OK or an AFCERR_* code: the device's answer, AFCERR_NOT_CONNECTED once
    // the connection has ended, AFCERR_TIMEOUT when the device did not answer in time.
    int readDirectory(const std::string &path, std::vector<std::string> *names);
    // Keys and values, one after the other.
    int fileInfo(const std::string &path, std::vector<std::string> *pairs);
    int openFile(const std::string &path, uint64_t mode, uint64_t *handle);
    int write(uint64_t handle, const char *data, size_t size);
    // Up to *length bytes; *length says how many came.
    int read(uint64_t handle, char *data, uint32_t *length);
    int closeFile(uint64_t handle);

private:
    struct Reply
    {
        uint64_t operation = 0;
        std::string data; // the header data and the payload, one after the other
    };
    // One request and its reply; MDERR_OK with the reply, or the failure.
    int exchange(uint64_t operation, const std::string &data, const char *payload, size_t payloadSize, Reply *reply);
    int failure() const;

    std::mutex m_io; // one exchange at a time
    std::unique_ptr<DeviceConnection> m_connection;
    uint64_t m_packet = 0;
    bool m_broken = false;
    bool m_timedOut = false;
};

} // namespace md
