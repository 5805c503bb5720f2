/*
 * Holds the device's RSA key and a map from host identifier to the root certificate and ready TLS
 * context of each trusted computer. Both ways of pairing, making a new record or accepting a
 * computer's own, end in remember(), which fills the map. A TLS handshake then takes its context
 * from tlsContext(), and isComputer() checks the peer's certificate afterwards. The mutex guards
 * the map alone; the key and its PEM text are set in the constructor and stay as they are.
 */
#include "deviceidentity.h"

#include "certificates.h"

namespace wire {
namespace {

int acceptAnyCertificate(int, X509_STORE_CTX *)
{
    // The computer's certificate is self-signed; it is compared with the pairing's after the
    // handshake instead.
    return 1;
}

// A null dictionary, a missing key and a node of another type all give an empty string, in which
// readCertificate() finds no certificate, so trust() needs only one test.
std::string dataValue(plist_t dict, const char *key)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return {};
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(node, &length);
    return bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

void setData(plist_t dict, const char *key, const std::string &bytes)
{
    plist_dict_set_item(dict, key, plist_new_data(bytes.data(), bytes.size()));
}

} // namespace

DeviceIdentity::DeviceIdentity()
    : m_key(certificates::newRsaKey())
{
    // When key generation fails the PEM text stays empty and valid() returns false.
    if (m_key)
        m_publicKeyPem = certificates::publicKeyPem(m_key.get());
}

simdev::PlistPtr DeviceIdentity::pairWithNewComputer(const std::string &systemBuid)
{
    SslPtr<EVP_PKEY> rootKey = certificates::newRsaKey();
    SslPtr<EVP_PKEY> hostKey = certificates::newRsaKey();
    if (!m_key || !rootKey || !hostKey)
        return {};
    SslPtr<X509> root = certificates::make(rootKey.get(), nullptr, nullptr, true);
    // The new root signs both certificates. The device's one wraps m_key, not a new key, because
    // the device must hold the private half to answer in TLS.
    SslPtr<X509> host = root ? certificates::make(hostKey.get(), rootKey.get(), root.get(), false) : nullptr;
    SslPtr<X509> device = root ? certificates::make(m_key.get(), rootKey.get(), root.get(), false) : nullptr;
    if (!host || !device)
        return {};
    const std::string hostId = certificates::newUuid();
    simdev::PlistPtr record(plist_new_dict());
    plist_t r = record.get();
    setData(r, "DeviceCertificate", certificates::pem(device.get()));
    setData(r, "HostCertificate", certificates::pem(host.get()));
    setData(r, "HostPrivateKey", certificates::privateKeyPem(hostKey.get()));
    plist_dict_set_item(r, "HostID", plist_new_string(hostId.c_str()));
    setData(r, "RootCertificate", certificates::pem(root.get()));
    setData(r, "RootPrivateKey", certificates::privateKeyPem(rootKey.get()));
    plist_dict_set_item(r, "SystemBUID", plist_new_string(systemBuid.c_str()));
    // This moves `root` away, so its PEM text has to be in the record already. A record is
    // returned only if the computer is trusted as well.
    if (!remember(hostId, std::move(root), device.get()))
        return {};
    return record;
}

bool DeviceIdentity::trust(plist_t pairRecord, std::string *hostId)
{
    *hostId = simdev::dictString(pairRecord, "HostID").value_or("");
    SslPtr<X509> root = certificates::readCertificate(dataValue(pairRecord, "RootCertificate"));
    SslPtr<X509> device = certificates::readCertificate(dataValue(pairRecord, "DeviceCertificate"));
    if (hostId->empty() || !root || !device)
        return false;
    // The computer made the device's certificate for the device's own key, or TLS cannot work.
    if (X509_check_private_key(device.get(), m_key.get()) != 1)
        return false;
    return remember(*hostId, std::move(root), device.get());
}

// The context is built and checked before the lock is taken, so a failure leaves an earlier
// pairing of the same host as it was. On success the new entry replaces the old one.
bool DeviceIdentity::remember(const std::string &hostId, SslPtr<X509> root, X509 *deviceCertificate)
{
    SslPtr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()));
    if (!context)
        return false;
    SSL_CTX *c = context.get();
    // Computers sign pairing certificates with SHA-1, and old devices (and every host that
    // did not ask for the device's version) speak TLS 1.0: level 0 lets OpenSSL 3 take both.
    SSL_CTX_set_security_level(c, 0);
    SSL_CTX_set_min_proto_version(c, TLS1_VERSION);
    // Stops the session tickets a TLS 1.3 server otherwise sends after the handshake.
    SSL_CTX_set_num_tickets(c, 0);
    // SSL_VERIFY_PEER is what makes a server ask the client for its certificate; without it
    // isComputer() would have nothing to compare.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, acceptAnyCertificate);
    if (SSL_CTX_use_certificate(c, deviceCertificate) != 1 || SSL_CTX_use_PrivateKey(c, m_key.get()) != 1
        || SSL_CTX_check_private_key(c) != 1)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trusted[hostId] = Trust{std::move(root), std::move(context)};
    return true;
}

bool DeviceIdentity::trusts(const std::string &hostId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_trusted.count(hostId) > 0;
}

void DeviceIdentity::forget(const std::string &hostId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trusted.erase(hostId);
}

SslPtr<SSL_CTX> DeviceIdentity::tlsContext(const std::string &hostId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_trusted.find(hostId);
    // The extra reference belongs to the returned SslPtr, so a connection can go on using the
    // context after forget() or a new pairing has dropped the map's own.
    if (it == m_trusted.end() || SSL_CTX_up_ref(it->second.tls.get()) != 1)
        return {};
    return SslPtr<SSL_CTX>(it->second.tls.get());
}

bool DeviceIdentity::isComputer(const std::string &hostId, X509 *presented) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_trusted.find(hostId);
    // Compares with the stored root itself and follows no chain, so a certificate merely signed by
    // that root does not match. No certificate, or a host forgotten in the meantime, gives false.
    return presented && it != m_trusted.end() && X509_cmp(presented, it->second.root.get()) == 0;
}

} // namespace wire
