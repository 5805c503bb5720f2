// Owners for the OpenSSL objects the wire device makes.
#pragma once

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace wire {

// One overload per OpenSSL type lets a single deleter serve all the owners; a further type needs
// its own overload here.
struct SslDeleter
{
    void operator()(SSL *p) const { SSL_free(p); }
    void operator()(SSL_CTX *p) const { SSL_CTX_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
    void operator()(OSSL_ENCODER_CTX *p) const { OSSL_ENCODER_CTX_free(p); }
};

// Wrap only objects the holder owns: a pointer from a get0 call would be freed twice.
template <typename T>
using SslPtr = std::unique_ptr<T, SslDeleter>;

} // namespace wire
