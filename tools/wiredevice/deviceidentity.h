#pragma once

#include "plistnode.h"
#include "sslptr.h"

#include <map>
#include <mutex>
#include <string>

namespace wire {

// A device's side of pairing: its own key pair, and for each computer it trusts (by host
// identifier) that computer's root certificate and the certificate the computer made for the
// device, which the device presents in TLS.
class DeviceIdentity
{
public:
    DeviceIdentity();
    DeviceIdentity(const DeviceIdentity &) = delete;
    DeviceIdentity &operator=(const DeviceIdentity &) = delete;

    bool valid() const { return m_key != nullptr; }
    std::string publicKeyPem() const { return m_publicKeyPem; }

    // Pairs with a computer that exists only as its pair record (a device the scenario gives as
    // paired): makes the computer's keys and certificates, trusts it, and returns the record
    // as usbmuxd keeps it for the computer. None when the keys cannot be made.
    simdev::PlistPtr pairWithNewComputer(const std::string &systemBuid);
    // The record of a "Pair" request: the computer is trusted from now on. False when the record
    // lacks what TLS needs (host identifier, root and device certificates).
    bool trust(plist_t pairRecord, std::string *hostId);
    bool trusts(const std::string &hostId) const;
    void forget(const std::string &hostId);

    // The device's side of TLS with a computer it trusts; none for any other.
    SslPtr<SSL_CTX> tlsContext(const std::string &hostId) const;
    // True when the certificate the computer presented in TLS is its root certificate.
    bool isComputer(const std::string &hostId, X509 *presented) const;

private:
    struct Trust
    {
        SslPtr<X509> root;
        SslPtr<SSL_CTX> tls;
    };
    bool remember(const std::string &hostId, SslPtr<X509> root, X509 *deviceCertificate);

    SslPtr<EVP_PKEY> m_key;
    std::string m_publicKeyPem;
    mutable std::mutex m_mutex;
    std::map<std::string, Trust> m_trusted;
};

} // namespace wire
