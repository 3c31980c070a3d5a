/*
 * Builds a two-step chain: a self-signed root, then a leaf signed with the root's key. Both
 * certificates come from make_cert, where a null issuer means self-signed. Only the root
 * certificate is written to disk; the private keys stay in memory. The leaf accessors lend
 * pointers that the object still owns, so callers must not free them.
 */
#pragma once
// A certificate authority made at test time, and a server certificate it signs for
// 127.0.0.1 and localhost. The CA certificate is written as PEM so that clients
// can trust it through SSL_CERT_FILE. Header-only; needs OpenSSL::Crypto.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace skd::test {

struct OpenSslFree {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using CertPtr = std::unique_ptr<X509, OpenSslFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;

class TestCa {
public:
    // Writes "ca.pem" into `dir` (which must exist).
    explicit TestCa(const std::filesystem::path& dir) : m_ca_file(dir / "ca.pem") {
        m_ca_key = new_key();
        // The root has to exist first, because the leaf takes its issuer name and authority key
        // identifier from it.
        m_ca_cert = make_cert(m_ca_key.get(), nullptr, m_ca_key.get(), "Skelvardune Test CA", true);
        m_leaf_key = new_key();
        m_leaf_cert = make_cert(m_leaf_key.get(), m_ca_cert.get(), m_ca_key.get(), "127.0.0.1", false);
        // The file is closed, and so flushed, when the constructor ends; a client can then read
        // the whole PEM text.
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(m_ca_file.c_str(), "w"), &std::fclose);
        if (!f || PEM_write_X509(f.get(), m_ca_cert.get()) != 1)
            throw std::runtime_error("cannot write ca.pem");
    }

    const std::filesystem::path& ca_file() const { return m_ca_file; }
    X509* leaf_cert() const { return m_leaf_cert.get(); }
    EVP_PKEY* leaf_key() const { return m_leaf_key.get(); }

private:
    static KeyPtr new_key() {
        KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        if (!key) throw std::runtime_error("key generation failed");
        return key;
    }

    static void add_ext(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
        if (!ext || X509_add_ext(cert, ext, -1) != 1) throw std::runtime_error("bad extension");
        // X509_add_ext stores a copy, so the extension built here still has to be freed.
        X509_EXTENSION_free(ext);
    }

    static CertPtr make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* cn, bool ca) {
        CertPtr cert(X509_new());
        X509* x = cert.get();
        unsigned char serial[8];
        RAND_bytes(serial, sizeof serial);
        // With the top bit clear the serial fits eight DER bytes without a leading zero: a first
        // byte of 0xFF becomes 0x7F.
        serial[0] &= 0x7F;
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
        BN_free(bn);
        // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
        X509_set_version(x, 2);
        // Starting an hour in the past tolerates small clock differences; the end is 604800
        // seconds, or seven days, ahead.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 7 * 86400);
        X509_set_pubkey(x, key);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1,
                                   -1, 0);
        X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
        add_ext(x, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
        add_ext(x, &ctx, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
        add_ext(x, &ctx, NID_subject_key_identifier, "hash");
        // This copies the issuer's subject key identifier. The root is its own issuer, so that
        // extension must already have been added above.
        add_ext(x, &ctx, NID_authority_key_identifier, "keyid:always");
        if (!ca) {
            // Clients that connect by address match the IP entry here, not the common name.
            add_ext(x, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
            add_ext(x, &ctx, NID_ext_key_usage, "serverAuth");
        }
        // Signing comes last because the signature covers every field and extension set before it.
        if (X509_sign(x, issuer_key, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
        return cert;
    }

    std::filesystem::path m_ca_file;
    KeyPtr m_ca_key;
    CertPtr m_ca_cert;
    KeyPtr m_leaf_key;
    CertPtr m_leaf_cert;
};

}  // namespace skd::test
