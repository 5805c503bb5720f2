// Keys and certificates for pairing and TLS, made with OpenSSL: RSA-2048 keys, X.509 v3
// certificates signed with SHA-256, all in PEM, the forms a pair record holds.
#pragma once

#include "sslptr.h"

#include <string>

namespace wire::certificates {

SslPtr<EVP_PKEY> newRsaKey();
// Signed by `issuerKey` as `issuer` (none: self-signed by `key`); a certificate authority
// when `authority` is set.
SslPtr<X509> make(EVP_PKEY *key, EVP_PKEY *issuerKey, X509 *issuer, bool authority);

std::string pem(X509 *certificate);
// "RSA PRIVATE KEY" and "RSA PUBLIC KEY" (PKCS#1), as libimobiledevice reads them.
std::string privateKeyPem(EVP_PKEY *key);
std::string publicKeyPem(EVP_PKEY *key);
// None when the text holds no certificate.
SslPtr<X509> readCertificate(const std::string &pem);

// A random UUID in upper case (host and session identifiers).
std::string newUuid();

} // namespace wire::certificates
