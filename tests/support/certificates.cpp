/*
 * Builds X.509 certificates and P-256 keys with OpenSSL and keeps them as PEM files in a test's
 * scratch directory. Construction writes two self-signed authorities; issue() later reads one of
 * them back from disk, signs a fresh server key with it and writes the resulting pair. The PEM
 * files are thus the only link between the two stages, so they must stay in place while
 * certificates are being issued. Failures are reported as GoogleTest failures rather than
 * exceptions.
 */
#include "support/certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <type_traits>

#include <gtest/gtest.h>

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key newKey() { return Key(EVP_EC_gen("P-256")); }

// The value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". Issuer and subject
// go into the context because "hash" and "keyid" are worked out from those certificates.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) return false;
    // Position -1 appends. The certificate takes its own copy, so the extension is freed here
    // whether or not adding it worked.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for key named commonName, signed by issuerKey as issuer
// (itself when issuer is null).
Cert makeCertificate(EVP_PKEY* key, const std::string& commonName, long fromDays, long toDays, X509* issuer,
                     EVP_PKEY* issuerKey, const std::string& altNames)
{
    // Incremented before use, so the first certificate gets serial 2 and no two from one issuer
    // share a number within a process.
    static long serial = 1;
    Cert cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
    // Offsets are seconds from now: -1 day becomes -86400, so a certificate is already valid when
    // made. A negative toDays gives an expired one.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toDays * 86400L);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    // Empty altNames selects the authority form, otherwise the server form. The public key must
    // already be set, since "hash" digests it; "keyid" then copies that identifier from the
    // issuer.
    const bool extended =
        altNames.empty()
            ? addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                  addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash")
            : addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
                  addExtension(cert.get(), signer, NID_subject_alt_name, altNames) &&
                  addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                  addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    EXPECT_TRUE(extended) << "certificate extensions for " << commonName;
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's length, or 0 on failure.
    EXPECT_GT(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()), 0) << commonName;
    return cert;
}

void writeCertificate(const std::string& file, X509* cert)
{
    std::FILE* out = std::fopen(file.c_str(), "w");
    // ASSERT_NE returns from this function only, which must therefore be void; the caller carries
    // on.
    ASSERT_NE(out, nullptr) << file;
    EXPECT_EQ(PEM_write_X509(out, cert), 1);
    std::fclose(out);
}

void writeKey(const std::string& file, EVP_PKEY* key)
{
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr) << file;
    // With no cipher given, the key is written unencrypted and can be read back without a
    // passphrase.
    EXPECT_EQ(PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    std::fclose(out);
}

// Makes an authority's certificate and key files in dir under label.
void makeAuthority(const TempDir& dir, const std::string& label, std::string& certFile, std::string& keyFile)
{
    const Key key = newKey();
    const Cert cert = makeCertificate(key.get(), "Quillmere test authority " + label, -1, 365, nullptr, nullptr, "");
    certFile = dir.file(label + "-ca.pem");
    keyFile = dir.file(label + "-ca.key");
    writeCertificate(certFile, cert.get());
    writeKey(keyFile, key.get());
}

// The deleter follows T. The result is null when the file cannot be opened or parsed.
template <typename T, typename Read>
std::unique_ptr<T, std::conditional_t<std::is_same_v<T, X509>, CertFree, KeyFree>> readPem(const std::string& file,
                                                                                          Read read)
{
    std::FILE* in = std::fopen(file.c_str(), "r");
    T* value = in ? read(in, nullptr, nullptr, nullptr) : nullptr;
    if (in) std::fclose(in);
    return std::unique_ptr<T, std::conditional_t<std::is_same_v<T, X509>, CertFree, KeyFree>>(value);
}

}  // namespace

// dir_ is a reference, so the TempDir must outlive this object.
TestCertificates::TestCertificates(const TempDir& dir) : dir_(dir)
{
    makeAuthority(dir, "trusted", authorityFile_, authorityKey_);
    makeAuthority(dir, "unknown", unknownFile_, unknownKey_);
}

ServerCertificate TestCertificates::issue(std::string_view label, const Request& request) const
{
    const bool trusted = request.issuer == Issuer::Trusted;
    const Cert issuer = readPem<X509>(trusted ? authorityFile_ : unknownFile_, PEM_read_X509);
    const Key issuerKey = readPem<EVP_PKEY>(trusted ? authorityKey_ : unknownKey_, PEM_read_PrivateKey);
    const Key key = newKey();
    EXPECT_TRUE(issuer && issuerKey && key) << "the authority of " << label;
    // The label is both common name and file stem: "a" gives a.pem and a.key, and repeating a
    // label overwrites them.
    ServerCertificate made{dir_.file(std::string(label) + ".pem"), dir_.file(std::string(label) + ".key")};
    // EXPECT_TRUE does not stop the function, so this return keeps null pointers from being used;
    // the paths returned then name files this call did not write.
    if (!issuer || !issuerKey || !key) return made;
    const Cert cert = makeCertificate(key.get(), std::string(label), request.fromDays, request.toDays, issuer.get(),
                                      issuerKey.get(), request.names);
    writeCertificate(made.certificate, cert.get());
    writeKey(made.key, key.get());
    return made;
}
