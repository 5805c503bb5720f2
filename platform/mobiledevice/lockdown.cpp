/*
 * Speaks lockdownd's request-and-reply protocol over one device connection. Requests are built as
 * plist dictionaries and pass through exchange(), which sends one and waits for its answer before
 * another can go out. A session moves the same connection into TLS, and stopping it brings the
 * connection back to plain. Once m_broken stays set, exchange() refuses everything, and only a new
 * Lockdown helps. There is no locking here: mobiledevice.cpp holds the device's lock around its
 * calls.
 */
#include "lockdown.h"

#include "MobileDevice.h"
#include "usbmux.h"

#include <cstdlib>
#include <cstring>

namespace md {

namespace {

constexpr uint16_t kLockdownPort = 62078;

// A null dictionary, a missing key and a node of another type all read as empty, so callers test
// only for emptiness.
std::string stringOf(plist_t dict, const char *key)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    return text ? std::string(text, size_t(length)) : std::string();
}

// A missing or non-boolean flag counts as false, so a reply without EnableSessionSSL is refused
// like one that denies it.
bool isTrue(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    uint8_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
        plist_get_bool_val(node, &value);
    return value != 0;
}

Plist request(const char *name)
{
    Plist message(plist_new_dict());
    plist_dict_set_item(message.get(), "Request", plist_new_string(name));
    return message;
}

} // namespace

std::unique_ptr<Lockdown> Lockdown::connect(uint32_t deviceId, const char *label)
{
    std::unique_ptr<DeviceConnection> connection = usbmux::connect(deviceId, kLockdownPort);
    if (!connection)
        return nullptr;
    // The constructor is private, out of reach of std::make_unique. It runs only with a connection
    // in hand, so the other methods use m_connection unchecked.
    return std::unique_ptr<Lockdown>(new Lockdown(std::move(connection), label));
}

Lockdown::Lockdown(std::unique_ptr<DeviceConnection> connection, const char *label)
    : m_connection(std::move(connection))
    , m_label(label ? label : "")
{
}

Lockdown::~Lockdown()
{
    stopSession();
}

Plist Lockdown::exchange(plist_t message)
{
    if (m_broken)
        return nullptr;
    // Set ahead of the work so that every early return below leaves it set. A reply arriving after
    // its deadline would otherwise be read as the answer to the next request.
    m_broken = true; // until the reply is in hand
    const Deadline by = deadline(Wait::Reply);
    const std::string verb = stringOf(message, "Request");
    if (!m_label.empty())
        plist_dict_set_item(message, "Label", plist_new_string(m_label.c_str()));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(message, &xml, &length);
    if (!xml)
        return nullptr;
    const std::string body(xml, length);
    std::free(xml);
    std::string reply;
    const bool exchanged = m_connection->writeFrame(body, by) && m_connection->readFrame(&reply, kMaxLockdownReply, by);
    m_timedOut = !exchanged && m_connection->timedOut();
    if (!exchanged)
        return nullptr;
    Plist parsed = parseDictionary(reply);
    // Each request gets its own answer: anything else means the stream is out of step.
    if (!parsed || stringOf(parsed.get(), "Request") != verb)
        return nullptr;
    m_broken = false;
    return parsed;
}

int Lockdown::startSession(const SessionKeys &keys)
{
    if (inSession())
        return MDERR_OK;
    // The version decides the TLS the device speaks: before 10, only TLS 1.0.
    if (!m_major) {
        // Asked before StartSession, while the connection is still plain. A version that stays 0
        // is asked for again at the next start.
        Plist version(copyValue(nullptr, "ProductVersion"));
        if (version && plist_get_node_type(version.get()) == PLIST_STRING) {
            uint64_t length = 0;
            const char *value = plist_get_string_ptr(version.get(), &length);
            // atoi stops at the first dot: "17.4.1" gives 17.
            m_major = value ? std::atoi(std::string(value, size_t(length)).c_str()) : 0;
        }
    }
    Plist message = request("StartSession");
    plist_dict_set_item(message.get(), "HostID", plist_new_string(keys.hostId.c_str()));
    if (!keys.systemBuid.empty())
        plist_dict_set_item(message.get(), "SystemBUID", plist_new_string(keys.systemBuid.c_str()));
    Plist reply = exchange(message.get());
    if (!reply)
        return m_timedOut ? MDERR_TIMEOUT : MDERR_SESSION_FAILED;
    const std::string error = stringOf(reply.get(), "Error");
    if (error == "InvalidHostID")
        return MDERR_NOT_PAIRED;
    const std::string sessionId = stringOf(reply.get(), "SessionID");
    if (!error.empty() || sessionId.empty())
        return MDERR_SESSION_FAILED;
    // Every system this computer works with encrypts its sessions: one that does not would read
    // the phone's values and take packages without its certificate ever being seen.
    if (!isTrue(reply.get(), "EnableSessionSSL")) {
        // The device has opened a session that is not recorded here, so the connection is given up
        // rather than used unencrypted.
        m_broken = true;
        return MDERR_SESSION_INSECURE;
    }
    if (!m_connection->startTls(keys, m_major, true, deadline(Wait::Reply))) {
        m_broken = true;
        return m_connection->timedOut() ? MDERR_TIMEOUT : MDERR_SESSION_FAILED;
    }
    // Set only once TLS is up, so inSession() also means the connection is encrypted. The keys are
    // copied and need not outlive the call.
    m_sessionId = sessionId;
    m_keys = std::make_unique<SessionKeys>(keys);
    return MDERR_OK;
}

void Lockdown::stopSession()
{
    if (!inSession())
        return;
    Plist message = request("StopSession");
    plist_dict_set_item(message.get(), "SessionID", plist_new_string(m_sessionId.c_str()));
    // Cleared after the message took its copy and before the exchange, so the session counts as
    // over even if the device never answers.
    m_sessionId.clear();
    m_keys.reset();
    // The answer to StopSession still arrives inside TLS, which is left only after it has been
    // read.
    if (exchange(message.get()))
        m_connection->leaveTls(deadline(Wait::Reply));
    else
        m_broken = true; // still in TLS for the device: no further request is understood
}

plist_t Lockdown::copyValue(const char *domain, const char *key)
{
    Plist message = request("GetValue");
    if (domain)
        plist_dict_set_item(message.get(), "Domain", plist_new_string(domain));
    if (key)
        plist_dict_set_item(message.get(), "Key", plist_new_string(key));
    Plist reply = exchange(message.get());
    if (!reply || plist_dict_get_item(reply.get(), "Error"))
        return nullptr;
    plist_t value = plist_dict_get_item(reply.get(), "Value");
    // Copied because the value belongs to the reply's tree, which is freed on return.
    return value ? plist_copy(value) : nullptr;
}

int Lockdown::startService(const char *name, uint16_t *port, bool *tls)
{
    Plist message = request("StartService");
    plist_dict_set_item(message.get(), "Service", plist_new_string(name));
    Plist reply = exchange(message.get());
    if (!reply)
        return m_timedOut ? MDERR_TIMEOUT : MDERR_SERVICE_FAILED;
    if (plist_dict_get_item(reply.get(), "Error"))
        return MDERR_SERVICE_FAILED;
    plist_t node = plist_dict_get_item(reply.get(), "Port");
    uint64_t value = 0;
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return MDERR_SERVICE_FAILED;
    plist_get_uint_val(node, &value);
    // Checked before narrowing: 65536 would become port 0. The outputs are written only past this
    // point, so a failure leaves them untouched.
    if (value == 0 || value > 65535)
        return MDERR_SERVICE_FAILED;
    *port = uint16_t(value);
    *tls = isTrue(reply.get(), "EnableServiceSSL");
    return MDERR_OK;
}

} // namespace md
