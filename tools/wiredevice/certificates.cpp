/*
 * Builds RSA keys and X.509 certificates in memory with OpenSSL and turns them into PEM text, and
 * reads certificates back from it. New OpenSSL objects are held in SslPtr from the moment they are
 * made, so an early return leaves nothing behind. A failure to create, sign or encode comes back
 * as a null pointer or an empty string, which the caller has to test. The functions share no
 * state.
 */
#include "certificates.h"

#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdio>

namespace wire::certificates {
namespace {

constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

// Copies the bytes out, because the pointer from BIO_get_mem_data belongs to the BIO and is gone
// once the BIO is freed.
std::string drain(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 && data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// With no issuer the certificate stands as its own issuer, the self-signed case. X509_add_ext
// stores a copy, so the local extension is still freed here; -1 appends it after those already
// present.
bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
    SslPtr<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// "type-specific" picks the key type's own structure, PKCS#1 for RSA, instead of the generic
// PKCS#8 wrapping; `selection` decides whether the private half is written.
std::string encode(EVP_PKEY *key, int selection)
{
    SslPtr<BIO> bio(BIO_new(BIO_s_mem()));
    SslPtr<OSSL_ENCODER_CTX> context(OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", "type-specific", nullptr));
    return bio && context && OSSL_ENCODER_to_bio(context.get(), bio.get()) == 1 ? drain(bio.get()) : std::string();
}

} // namespace

SslPtr<EVP_PKEY> newRsaKey()
{
    return SslPtr<EVP_PKEY>(EVP_RSA_gen(2048));
}

SslPtr<X509> make(EVP_PKEY *key, EVP_PKEY *issuerKey, X509 *issuer, bool authority)
{
    SslPtr<X509> certificate(X509_new());
    if (!certificate)
        return {};
    X509 *c = certificate.get();
    unsigned char random[4];
    RAND_bytes(random, sizeof random);
    // The 0x7f mask keeps the top bit clear, so the number is not negative, and the 1 added keeps
    // it from being zero: bytes 00 00 01 02 give 258 + 1 = 259.
    const long serial = (long(random[0] & 0x7f) << 24 | long(random[1]) << 16 | long(random[2]) << 8 | random[3]) + 1;
    // X.509 counts versions from zero: 2 means v3, the version that allows the extensions added
    // below.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), 0);
    X509_gmtime_adj(X509_getm_notAfter(c), kValiditySeconds);
    X509_set_pubkey(c, key);
    // Pairing certificates carry no names; an empty subject is what the host makes too.
    if (!issuer)
        X509_set_issuer_name(c, X509_get_subject_name(c));
    else
        X509_set_issuer_name(c, X509_get_subject_name(issuer));
    bool extended;
    if (authority) {
        extended = addExtension(c, issuer, NID_basic_constraints, "critical,CA:TRUE");
    } else {
        extended = addExtension(c, issuer, NID_basic_constraints, "critical,CA:FALSE")
            && addExtension(c, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    }
    // Signing comes last because the signature covers every field and extension set above; a later
    // change would make it invalid.
    if (!extended || !X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()))
        return {};
    return certificate;
}

std::string pem(X509 *certificate)
{
    SslPtr<BIO> bio(BIO_new(BIO_s_mem()));
    return bio && PEM_write_bio_X509(bio.get(), certificate) == 1 ? drain(bio.get()) : std::string();
}

std::string privateKeyPem(EVP_PKEY *key)
{
    return encode(key, OSSL_KEYMGMT_SELECT_KEYPAIR);
}

std::string publicKeyPem(EVP_PKEY *key)
{
    return encode(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY);
}

SslPtr<X509> readCertificate(const std::string &text)
{
    SslPtr<BIO> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    return SslPtr<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::string newUuid()
{
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    // Marks the random bytes as a version 4 UUID of the standard variant: 0xAB in byte 6 becomes
    // 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // 32 hexadecimal digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace wire::certificates
