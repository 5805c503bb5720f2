// The uninstall exchange on an installation-proxy socket: one request, then replies
// until "Complete" or an "Error". Framing: a 4-byte big-endian length, then the plist.
#include "MobileDevice.h"
#include "plistscan.h"
#include "serviceclient.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using md::Plist;

// The replies of an uninstall are a status each: a few hundred bytes.
constexpr uint32_t MaxReplyBytes = 1u << 20;

bool sendMessage(int fd, plist_t message)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(message, &xml, &length);
    if (!xml)
        return false;
    const bool sent = socketio::writeFrame(fd, xml, length, md::kMaxRequest, md::deadline(md::Wait::Reply));
    std::free(xml);
    return sent;
}

// The next reply, whole by its deadline: it comes while the device works. *timedOut tells a
// device that said nothing in time from one that ended the exchange.
Plist receiveMessage(int fd, bool *timedOut)
{
    const md::Deadline by = md::deadline(md::Wait::Uninstall);
    std::string body;
    if (!socketio::readFrame(fd, &body, MaxReplyBytes, by)) {
        *timedOut = by.passed();
        return nullptr;
    }
    // The device's bytes are untrusted: nothing libplist would recurse or assert on.
    if (!plistscan::acceptable(body.data(), body.size(), md::kMaxReplyDepth))
        return nullptr;
    plist_t reply = nullptr;
    plist_from_memory(body.data(), uint32_t(body.size()), &reply);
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
        bool timedOut = false;
        Plist reply = receiveMessage(serviceSocket, &timedOut);
        if (timedOut)
            return MDERR_TIMEOUT;
        if (!reply || plist_get_node_type(reply.get()) != PLIST_DICT)
            return MDERR_RECEIVE_FAILED;
        if (plist_dict_get_item(reply.get(), "Error"))
            return MDERR_DEVICE_ERROR;
        if (stringValue(reply.get(), "Status") == "Complete")
            return MDERR_OK;
    }
}
