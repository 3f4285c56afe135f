#pragma once
// Certificates for the tests' TLS servers, made at test time with the
// library into a scratch directory: a certificate authority the client is
// told to trust, a second one it is never told of, and server certificates
// issued by either, for any names and span of validity.

#include <string>
#include <string_view>

#include "support/scratch.h"

struct ServerCertificate {
    std::string certificate;  // PEM file of the certificate alone
    std::string key;          // PEM file of its private key
};

class TestCertificates {
public:
    // Makes both authorities in dir.
    explicit TestCertificates(const TempDir& dir);

    // The PEM file of the trusted authority's certificate, for `cacert`.
    const std::string& authorityFile() const { return authorityFile_; }

    enum class Issuer { Trusted, Unknown };
    struct Request {
        // The subjectAltName entries, e.g. "IP:127.0.0.1,DNS:localhost".
        std::string names = "IP:127.0.0.1,DNS:localhost";
        // Validity, in days from now; the default is valid now.
        long fromDays = -1;
        long toDays = 30;
        Issuer issuer = Issuer::Trusted;
    };
    // Issues a server certificate; its files are named after label.
    ServerCertificate issue(std::string_view label, const Request& request) const;

private:
    const TempDir& dir_;
    std::string authorityFile_;
    std::string authorityKey_;
    std::string unknownFile_;
    std::string unknownKey_;
};
