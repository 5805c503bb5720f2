// The uninstall exchange on an installation-proxy socket: one request, then replies
// until "Complete" or an "Error". Framing: a 4-byte big-endian length, then the plist.
#include "MobileDevice.h"
#include "plistscan.h"
#include "socketio.h"

#include <plist/plist.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Replies come while the device works; a silent service is given up after this long.
constexpr int ReplyTimeoutMs = 120 * 1000;
constexpr uint32_t MaxReplyBytes = 16u * 1024 * 1024;
// The replies read here are flat dictionaries; the CF library's own limit is far above that.
constexpr int MaxReplyDepth = 512;

struct PlistFree
{
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

bool sendMessage(int fd, plist_t message)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(message, &xml, &length);
    if (!xml)
        return false;
    const uint32_t word = htonl(length);
    const bool ok = socketio::sendAll(fd, &word, sizeof word) && socketio::sendAll(fd, xml, length);
    std::free(xml);
    return ok;
}

Plist receiveMessage(int fd)
{
    uint32_t word = 0;
    if (!socketio::receiveAll(fd, &word, sizeof word, ReplyTimeoutMs))
        return nullptr;
    const uint32_t length = ntohl(word);
    if (length == 0 || length > MaxReplyBytes)
        return nullptr;
    std::string body(length, '\0');
    if (!socketio::receiveAll(fd, body.data(), length, ReplyTimeoutMs))
        return nullptr;
    // The device's bytes are untrusted: nothing libplist would recurse or assert on.
    if (!plistscan::acceptable(body.data(), body.size(), MaxReplyDepth))
        return nullptr;
    plist_t reply = nullptr;
    plist_from_memory(body.data(), length, &reply);
    return Plist(reply);
}

std::string stringValue(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

} // namespace

extern "C" int AMDeviceUninstallApplication(int serviceSocket, CFStringRef bundleId, CFDictionaryRef, void *, void *)
{
    const char *id = CFStringGetCStringPtr(bundleId, kCFStringEncodingUTF8);
    if (serviceSocket <= 0 || !id || !*id)
        return MDERR_INVALID_ARGUMENT;

    Plist request(plist_new_dict());
    plist_dict_set_item(request.get(), "Command", plist_new_string("Uninstall"));
    plist_dict_set_item(request.get(), "ApplicationIdentifier", plist_new_string(id));
    plist_dict_set_item(request.get(), "ClientOptions", plist_new_dict());
    if (!sendMessage(serviceSocket, request.get()))
        return MDERR_SEND_FAILED;

    for (;;) {
        Plist reply = receiveMessage(serviceSocket);
        if (!reply || plist_get_node_type(reply.get()) != PLIST_DICT)
            return MDERR_RECEIVE_FAILED;
        if (plist_dict_get_item(reply.get(), "Error"))
            return MDERR_DEVICE_ERROR;
        if (stringValue(reply.get(), "Status") == "Complete")
            return MDERR_OK;
    }
}
