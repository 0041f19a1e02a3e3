// The user's loaded certificate: RSA signing key and decoded X.509
// certificate, shared by the core SDK object and the connector.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "foundation/error.hpp"

namespace sdk_core::cert {

// The end of a certificate's validity period, UTC: whole seconds, plus the
// fraction of a second when the certificate's time carries one.
struct ValidityEnd {
    std::chrono::sys_seconds seconds{};
    std::uint32_t nanos = 0;       // the fraction in nanoseconds
    std::string fraction_digits;   // the fraction as written in the certificate, empty when none
};

// Immutable once loaded: any thread may read it or sign with it without a lock.
struct Cert {
    struct KeyFree {
        void operator()(EVP_PKEY* key) const noexcept;
    };
    struct X509Free {
        void operator()(X509* x509) const noexcept;
    };
    struct MdCtxFree {
        void operator()(EVP_MD_CTX* ctx) const noexcept;
    };

    // The RSA private key of the file's first key bag (signs with SHA-1,
    // RSASSA-PKCS1-v1_5).
    std::unique_ptr<EVP_PKEY, KeyFree> signing_key;
    // A SHA-1 signing context set up once for the key; each signature works
    // on a copy of it (setting one up looks the algorithm up anew). Null
    // until `load` prepares it.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> signing_template;
    // The file's first certificate.
    std::unique_ptr<X509, X509Free> certificate;
    // What the session reads of the certificate, worked out once at load.
    std::string serial;        // the serial number in decimal
    std::string subject;       // the subject name in its RFC 4514 text form
    ValidityEnd not_after;
};
using CertPtr = std::shared_ptr<const Cert>;

// Reads and decodes a PKCS#12 file. Fails with a `CertError` (variants
// CertFileOpenFail to PrivateKeyGenerateError) held directly in the `Error`.
// The file's integrity MAC is not checked; legacy encryptions (3DES, RC2-40)
// are read.
kestal::Result<Cert> load(const std::string& path, std::string_view password);

// The same for the file's bytes already in memory (all but CertFileOpenFail).
kestal::Result<Cert> load_bytes(std::string_view bytes, std::string_view password);

// The serial number in decimal, without leading zeros ("0" when empty).
// The serial's content octets are read as one unsigned big-endian number of
// any length.
std::string serial_decimal(const Cert& cert);

// True when the subject's RFC 4514 text contains "CN=" followed by the
// identifier (exact, case-sensitive substring test).
bool check_subject(const Cert& cert, std::string_view personal_id);

// Fails with `CertError::CertExpiredError` when the validity end is not later
// than `now`; the error carries the validity end at UTC+8 as
// "YYYY-MM-DD HH:MM:SS +08:00" (a fraction follows the seconds only when the
// certificate gives one).
kestal::Result<void> check_expiry(const Cert& cert,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The validity end rendered as the expiry text above.
std::string expiry_text(const ValidityEnd& end);

// RSASSA-PKCS1-v1_5 with SHA-1 over the text's bytes, in standard Base64.
// Fails only for an unusable key, with "signature operation failed".
kestal::Result<std::string> sign_base64(const Cert& cert, std::string_view text);

// True when the legacy algorithms (3DES, RC2-40) are available for reading
// PKCS#12 files on this machine.
bool legacy_algorithms_available();

}  // namespace sdk_core::cert
