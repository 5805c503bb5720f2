/*
 * Answers property-list requests on one connection, one after another. run() reads a frame,
 * handle() logs it and picks the method for its verb, and the replies go out through send(), whose
 * result tells run() whether to read on. A non-empty m_sessionId marks an open session:
 * startSession() sets it, stopSession() clears it, and getValue() and startService() depend on it.
 * The device's faults are looked up under its mutex and change or cut the replies on the way.
 */
#include "lockdownsession.h"

#include "certificates.h"
#include "device.h"
#include "frameio.h"
#include "wiredevice.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace wire {
namespace {

// 1,048,576 bytes, the limit handed to readFrame() for one request.
constexpr uint32_t kMaxRequestBytes = 1u << 20;
constexpr const char *kLockdown = "lockdown";

// What the device tells anyone, before a session: enough to know what it is and to pair.
constexpr const char *kPublicValues[] = {"ActivationState", "BuildVersion",   "DeviceClass", "DeviceName",
                                         "DevicePublicKey", "ProductName",    "ProductType", "ProductVersion",
                                         "SerialNumber",    "UniqueDeviceID", "WiFiAddress"};

bool isPublic(const std::string &key)
{
    return std::any_of(std::begin(kPublicValues), std::end(kPublicValues),
                       [&](const char *name) { return key == name; });
}

// The values of a domain (none: an empty one); outside a session only the public ones.
simdev::PlistPtr copyDomain(plist_t domain, bool inSession)
{
    simdev::PlistPtr values(plist_new_dict());
    if (!domain)
        return values;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(domain, &iter);
    char *name = nullptr;
    plist_t item = nullptr;
    // The loop ends when libplist sets `item` to null. Each name is a fresh allocation to be freed
    // in every round, while the item still belongs to the domain and so must be copied before
    // another dictionary can own it.
    for (plist_dict_next_item(domain, iter, &name, &item); item; plist_dict_next_item(domain, iter, &name, &item)) {
        if (inSession || isPublic(name))
            plist_dict_set_item(values.get(), name, plist_copy(item));
        free(name);
        name = nullptr;
    }
    free(name);
    free(iter);
    return values;
}

// The reply with its value replaced by arrays nested `depth` deep, written as text: no tree of
// that depth is ever built here.
std::string deepValueReply(plist_t reply, size_t depth)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const std::string request = simdev::dictString(reply, "Request").value_or("");
    text += "<key>Request</key>\n<string>" + request + "</string>\n<key>Value</key>\n";
    // Each level takes 15 bytes, 7 for the opening tag and 8 for the closing one, and 32 more
    // leave room for the ending: depth 1000 reserves 15,032 bytes beyond the text so far.
    text.reserve(text.size() + depth * 15 + 32);
    for (size_t i = 0; i < depth; ++i)
        text += "<array>";
    for (size_t i = 0; i < depth; ++i)
        text += "</array>";
    return text + "\n</dict>\n</plist>\n";
}

const char *const kServices[] = {"com.apple.mobile.installation_proxy", "com.apple.springboardservices",
                                 "com.apple.afc", "com.apple.mobile.notification_proxy"};

// The TLS of a stranger in the device's place: a key of its own and a certificate no pairing
// made.
SslPtr<SSL_CTX> strangerContext()
{
    SslPtr<EVP_PKEY> key = certificates::newRsaKey();
    SslPtr<X509> certificate = key ? certificates::make(key.get(), nullptr, nullptr, false) : nullptr;
    SslPtr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()));
    if (!certificate || !context)
        return nullptr;
    // No client certificate is asked for in this context, which is why startSession() leaves out
    // the isComputer() check for a stranger.
    SSL_CTX_set_security_level(context.get(), 0);
    SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
    // The context takes its own references to the certificate and key, so both local pointers may
    // be freed on return.
    if (SSL_CTX_use_certificate(context.get(), certificate.get()) != 1
        || SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1)
        return nullptr;
    return context;
}

} // namespace

// Members are initialised in the order the class declares them, so m_device already holds the
// pointer when m_identity and m_channel use it. The identity may be null; pair() and
// startSession() test for that.
LockdownSession::LockdownSession(WireDevice &wire, std::shared_ptr<simdev::Device> device, int fd)
    : m_wire(wire)
    , m_device(std::move(device))
    , m_identity(wire.identity(m_device->id))
    , m_channel(fd, m_device, kLockdown)
{
}

void LockdownSession::run()
{
    for (;;) {
        std::string body;
        if (!m_channel.readFrame(&body, kMaxRequestBytes))
            return;
        simdev::PlistPtr request = simdev::parsePlist(body);
        // A body that is not a dictionary ends the connection without a reply, unlike an unknown
        // verb, which gets an error.
        if (!request || plist_get_node_type(request.get()) != PLIST_DICT)
            return;
        if (!handle(request.get()))
            return;
    }
}

// Takes the device's mutex, which is not recursive: code that already holds it must call
// m_device->hasFault() directly, as getValue() and startService() do.
bool LockdownSession::hasFault(const char *name)
{
    std::lock_guard<std::mutex> lock(m_device->mutex);
    return m_device->hasFault(name, kLockdown);
}

bool LockdownSession::handle(plist_t request)
{
    const std::string name = simdev::dictString(request, "Request").value_or("");
    {
        // The lock ends with this block because the handlers below take it again. Logging comes
        // before the answer, so a request whose reply is cut off is still recorded.
        std::lock_guard<std::mutex> lock(m_device->mutex);
        // Pair records carry certificates only; nothing secret, but long: logged without them.
        simdev::PlistPtr logged(plist_copy(request));
        plist_dict_remove_item(logged.get(), "PairRecord");
        m_device->record(kLockdown, name.c_str(), logged.get());
    }
    simdev::PlistPtr reply(plist_new_dict());
    plist_dict_set_item(reply.get(), "Request", plist_new_string(name.c_str()));
    if (name == "QueryType") {
        plist_dict_set_item(reply.get(), "Type", plist_new_string("com.apple.mobile.lockdown"));
        return send(std::move(reply));
    }
    if (name == "GetValue")
        return getValue(request, std::move(reply));
    if (name == "Pair" || name == "ValidatePair" || name == "Unpair")
        return pair(name, request, std::move(reply));
    if (name == "StartSession")
        return startSession(request, std::move(reply));
    if (name == "StopSession")
        return stopSession(request, std::move(reply));
    if (name == "StartService")
        return startService(request, std::move(reply));
    if (name == "Goodbye") {
        plist_dict_set_item(reply.get(), "Result", plist_new_string("Success"));
        send(std::move(reply));
        // Ends the connection whether or not the reply could be sent.
        return false;
    }
    // A request without a verb ends up here too, with an empty name. The connection stays open as
    // long as the error can be sent.
    return fail(std::move(reply), "InvalidRequest");
}

bool LockdownSession::getValue(plist_t request, simdev::PlistPtr reply)
{
    const std::optional<std::string> domain = simdev::dictString(request, "Domain");
    const std::optional<std::string> key = simdev::dictString(request, "Key");
    // Domain and key are echoed before any check, so that error replies carry them as well.
    if (domain)
        plist_dict_set_item(reply.get(), "Domain", plist_new_string(domain->c_str()));
    if (key)
        plist_dict_set_item(reply.get(), "Key", plist_new_string(key->c_str()));
    const bool inSession = !m_sessionId.empty();
    // Outside a session a named domain is refused even with a public key: "ProductType" alone is
    // answered, "ProductType" with a domain is not. A request with neither passes and is filtered
    // by copyDomain().
    if (!inSession && (domain || (key && !isPublic(*key))))
        return fail(std::move(reply), "GetProhibited");
    simdev::PlistPtr value;
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        const std::string domainName = domain.value_or("");
        if (!key) {
            // Without a key an unknown domain gives an empty dictionary, not "MissingValue".
            auto it = m_device->domains.find(domainName);
            value = copyDomain(it != m_device->domains.end() ? it->second.get() : nullptr, inSession);
        } else if (plist_t found = m_device->value(domainName, *key)) {
            // Copied under the lock, since the found node stays part of the device's own tree.
            value = m_device->hasFault("wrongTypes", kLockdown) ? simdev::wrongTypedValue(found)
                                                                : simdev::PlistPtr(plist_copy(found));
        }
    }
    if (!value)
        return fail(std::move(reply), "MissingValue");
    // release() hands the node to the reply, which frees it along with itself; keeping it in
    // `value` too would free it twice.
    plist_dict_set_item(reply.get(), "Value", value.release());
    return send(std::move(reply));
}

bool LockdownSession::pair(const std::string &verb, plist_t request, simdev::PlistPtr reply)
{
    plist_t record = plist_dict_get_item(request, "PairRecord");
    // All three verbs need a record, even Unpair, which uses only its host identifier.
    if (!record || plist_get_node_type(record) != PLIST_DICT || !m_identity)
        return fail(std::move(reply), "InvalidPairRecord");
    const std::string hostId = simdev::dictString(record, "HostID").value_or("");
    if (verb == "ValidatePair") {
        // Changes nothing. The "unpaired" fault wins over the identity's map, which may still hold
        // the host.
        if (hostId.empty() || !m_identity->trusts(hostId) || hasFault("unpaired"))
            return fail(std::move(reply), "InvalidHostID");
        return send(std::move(reply));
    }
    if (verb == "Unpair") {
        // Forgetting a host that was never trusted erases nothing and still counts as success.
        m_identity->forget(hostId);
        return send(std::move(reply));
    }
    // Only Pair gets this far. Both refusals come before trust(), so a refused or pending request
    // stores nothing and can be repeated.
    if (hasFault("pairingRefused"))
        return fail(std::move(reply), "UserDeniedPairing");
    if (hasFault("pairingPending"))
        return fail(std::move(reply), "PairingDialogResponsePending");
    std::string trusted;
    if (!m_identity->trust(record, &trusted))
        return fail(std::move(reply), "InvalidPairRecord");
    {
        // Trusting again after being told to forget every computer.
        std::lock_guard<std::mutex> lock(m_device->mutex);
        // Repeated until none is left, or hasFault("unpaired") would go on refusing the computer
        // just trusted.
        while (m_device->takeFault("unpaired", kLockdown)) { }
    }
    // Random bytes made for this reply alone; the session does not keep them.
    unsigned char escrow[32];
    RAND_bytes(escrow, sizeof escrow);
    plist_dict_set_item(reply.get(), "EscrowBag",
                        plist_new_data(reinterpret_cast<const char *>(escrow), sizeof escrow));
    return send(std::move(reply));
}

bool LockdownSession::startSession(plist_t request, simdev::PlistPtr reply)
{
    const std::string hostId = simdev::dictString(request, "HostID").value_or("");
    if (hostId.empty() || !m_identity || !m_identity->trusts(hostId) || hasFault("unpaired"))
        return fail(std::move(reply), "InvalidHostID");
    // TLS cannot be started a second time inside itself; the host has to send StopSession first.
    if (m_channel.secure())
        return fail(std::move(reply), "SessionActive");
    const bool stranger = hasFault("stranger");
    SslPtr<SSL_CTX> context = stranger ? strangerContext() : m_identity->tlsContext(hostId);
    // Possible even after trusts() said yes: the two calls lock separately, and the host may be
    // forgotten between them.
    if (!context)
        return fail(std::move(reply), "InvalidHostID");
    const std::string sessionId = certificates::newUuid();
    plist_dict_set_item(reply.get(), "SessionID", plist_new_string(sessionId.c_str()));
    // Whoever answers so never shows the paired device's certificate.
    const bool plain = hasFault("plainSession");
    plist_dict_set_item(reply.get(), "EnableSessionSSL", plist_new_bool(plain ? 0 : 1));
    // Has to go out before accept(), while the channel is still in the clear, because it tells the
    // host whether to start TLS.
    if (!send(std::move(reply)))
        return false;
    // Sets the same two members as a TLS session, so getValue() and startService() treat both
    // alike.
    if (plain) {
        m_sessionId = sessionId;
        m_hostId = hostId;
        return true;
    }
    // The host starts TLS as the client, on the same socket, right after this reply.
    if (hasFault("tlsRefused"))
        return false;
    const int minimum = hasFault("modernTlsOnly") ? TLS1_2_VERSION : 0;
    // The peer's certificate exists only after the handshake, so accept() comes first. The
    // identifiers are stored after both checks, and a failed one leaves no session open.
    if (!m_channel.accept(context.get(), TlsChannel::kHandshakeTimeoutMs, minimum)
        || (!stranger && !m_identity->isComputer(hostId, m_channel.peerCertificate())))
        return false;
    m_sessionId = sessionId;
    m_hostId = hostId;
    return true;
}

bool LockdownSession::stopSession(plist_t request, simdev::PlistPtr reply)
{
    const std::string sessionId = simdev::dictString(request, "SessionID").value_or("");
    // The first test matters: with no session open, a request lacking SessionID would otherwise
    // compare equal, empty against empty.
    if (m_sessionId.empty() || sessionId != m_sessionId)
        return fail(std::move(reply), "InvalidSessionID");
    // The reply still travels under TLS, as the host expects; only then does leave() take the
    // channel out of it.
    if (!send(std::move(reply)))
        return false;
    m_sessionId.clear();
    m_hostId.clear();
    return m_channel.leave();
}

bool LockdownSession::startService(plist_t request, simdev::PlistPtr reply)
{
    const std::string service = simdev::dictString(request, "Service").value_or("");
    plist_dict_set_item(reply.get(), "Service", plist_new_string(service.c_str()));
    if (m_sessionId.empty())
        return fail(std::move(reply), "SessionInactive");
    bool known = std::any_of(std::begin(kServices), std::end(kServices), [&](const char *s) { return service == s; });
    bool tls;
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        // The afc2 service is known only when the device has it. The fault is looked up under the
        // service's own name, not "lockdown", so one service can fail while the others start.
        known =
            (known || (service == "com.apple.afc2" && m_device->afc2)) && !m_device->hasFault("serviceFails", service);
        tls = m_device->hasFault("serviceSsl", service);
    }
    if (!known)
        return fail(std::move(reply), "InvalidService");
    // The offer carries the host identifier along with the service name and TLS choice. It is made
    // after the device's mutex is released; port 0 means no offer was possible.
    const uint16_t port = m_wire.offerService(m_device->id, ServiceOffer{service, tls, m_hostId});
    if (!port)
        return fail(std::move(reply), "ServiceLimit");
    plist_dict_set_item(reply.get(), "Port", plist_new_uint(port));
    // Without TLS the key is left out, not set to false.
    if (tls)
        plist_dict_set_item(reply.get(), "EnableServiceSSL", plist_new_bool(1));
    return send(std::move(reply));
}

// Returns what send() returns: an error reply does not end the connection by itself.
bool LockdownSession::fail(simdev::PlistPtr reply, const char *error)
{
    plist_dict_set_item(reply.get(), "Error", plist_new_string(error));
    return send(std::move(reply));
}

bool LockdownSession::send(simdev::PlistPtr reply)
{
    std::string body = simdev::toXml(reply.get());
    bool cutAfterLength, cutMidBody, oversized, deep;
    int64_t claimed = 0, depth = 0;
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        // The chained conditions use up at most one of these three faults per reply: with
        // closeAfterLength and oversized both set, this reply takes the first and the second stays
        // for a later one.
        cutAfterLength = m_device->takeFault("closeAfterLength", kLockdown);
        cutMidBody = !cutAfterLength && m_device->takeFault("closeMidBody", kLockdown);
        oversized = !cutAfterLength && !cutMidBody && m_device->takeFault("oversized", kLockdown, &claimed);
        // Taken only by a reply that carries a value, so the fault waits through the others.
        deep = plist_dict_get_item(reply.get(), "Value") && m_device->takeFault("deepValue", kLockdown, &depth);
    }
    // A depth of 0 or less still gives one array.
    if (deep)
        body = deepValueReply(reply.get(), size_t(std::max<int64_t>(depth, 1)));
    if (cutAfterLength || cutMidBody || oversized) {
        // The cut replies announce their true length, the oversized one a false one: 5000 if the
        // fault says so, or 4,294,967,280 when it gives 0.
        const uint32_t length = oversized ? uint32_t(claimed > 0 ? claimed : 0xfffffff0) : uint32_t(body.size());
        // For a body of 400 bytes, closeMidBody sends the length word and 200 bytes,
        // closeAfterLength the word alone, and oversized all 400 behind its false length.
        const std::string frame = simdev::lengthWord(length)
            + body.substr(0,
                          cutMidBody           ? body.size() / 2
                              : cutAfterLength ? 0
                                               : body.size());
        m_channel.writeAll(frame.data(), frame.size());
        // False makes run() return, so the host sees the stream end where the frame was cut.
        return false;
    }
    return m_channel.writeFrame(body);
}

} // namespace wire
