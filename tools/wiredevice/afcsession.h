#pragma once

#include "simworld.h"

#include <cstdint>
#include <memory>
#include <string>

namespace simdev {
class Device;
}

namespace wire {

class TlsChannel;

// The file service on the wire: AFC packets (a 40-byte header, "CFA6LPAA" and four
// little-endian 64-bit words: whole length, header length, packet number, operation; then
// the operation's header data and payload) over the device's file tree, seen from `root`
// ("/" for afc2, the media folder for afc). The write faults of the tree are played as the
// simulated library plays them; an unplugged device drops the connection without a reply.
class AfcSession
{
public:
    AfcSession(std::shared_ptr<simdev::Device> device, TlsChannel &channel, std::string root);
    void run();

private:
    struct Request
    {
        uint64_t number = 0;
        uint64_t operation = 0;
        std::string data; // the operation's header data
        std::string payload;
    };

    struct Reply
    {
        uint64_t operation = 0;
        std::string data;
        bool set(uint64_t op, std::string bytes); // true
        bool status(int result); // MDERR_OK or an AFCERR_* code; true
    };

    bool read(Request *request);
    // False when the connection is over.
    bool answer(const Request &request, Reply *reply);
    bool send(uint64_t number, uint64_t operation, const std::string &data);
    std::string devicePath(const std::string &path) const;

    std::shared_ptr<simdev::Device> m_device;
    TlsChannel &m_channel;
    const std::string m_root;
    simdev::AfcConnection m_open;
};

} // namespace wire
