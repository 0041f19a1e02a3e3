// PKCS#12 loading, the certificate's serial, subject and validity, and
// RSA/SHA-1 signing. All OpenSSL work runs in a private library context that
// also carries the legacy provider, so old 3DES/RC2-40 files load without
// changing anything for the rest of the process.
#include "cert/cert.hpp"

#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "foundation/file.hpp"
#include "foundation/logger.hpp"

namespace sdk_core::cert {

namespace {

constexpr std::string_view kTarget = "sdk_core::cert";

using kestal::CertError;
using Kind = CertError::Kind;

// ---- OpenSSL ownership -------------------------------------------------------

template <auto Free>
struct Deleter {
    // One stateless deleter type per free function, so each alias below releases its pointer with
    // the matching OpenSSL call.
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};

using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

// The stacks own their elements: pop_free frees each PKCS7 or safe bag and then the stack itself,
// so one reset releases a whole unpacked content.
void free_safes(STACK_OF(PKCS7)* safes) noexcept { sk_PKCS7_pop_free(safes, PKCS7_free); }
void free_bags(STACK_OF(PKCS12_SAFEBAG)* bags) noexcept { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
using SafesPtr = std::unique_ptr<STACK_OF(PKCS7), Deleter<free_safes>>;
using BagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), Deleter<free_bags>>;

// OPENSSL_free is a macro, so these functions give Deleter an address to call it through.
void free_openssl_bytes(unsigned char* p) noexcept { OPENSSL_free(p); }
void free_openssl_text(char* p) noexcept { OPENSSL_free(p); }
using OsslBytes = std::unique_ptr<unsigned char, Deleter<free_openssl_bytes>>;
using OsslText = std::unique_ptr<char, Deleter<free_openssl_text>>;

// Leaves the thread's OpenSSL error queue as it was found: whatever this
// module's calls add is dropped on the way out, so a later TLS call on the
// same thread never reads a stale error.
class ErrorQueueScope {
public:
    // ERR_set_mark records the queue's current top; ERR_pop_to_mark in the destructor removes
    // every entry pushed since, on every return path.
    ErrorQueueScope() noexcept { ERR_set_mark(); }
    ~ErrorQueueScope() { ERR_pop_to_mark(); }
    ErrorQueueScope(const ErrorQueueScope&) = delete;
    ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
};

// A password copy that is wiped when it goes.
class Secret {
public:
    // Works on its own copy of the password, so only that copy is cleansed on destruction.
    explicit Secret(std::string_view text) : text_(text) {}
    ~Secret() { OPENSSL_cleanse(text_.data(), text_.size()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const char* data() const noexcept { return text_.c_str(); }
    int size() const noexcept { return static_cast<int>(text_.size()); }

private:
    std::string text_;
};

// ---- the private library context ----------------------------------------------

struct CryptoContext {
    OSSL_LIB_CTX* ctx = nullptr;  // nullptr: OpenSSL's process-wide default context
    bool legacy = false;
};

CryptoContext make_crypto_context() {
    // Failed loads push errors; the scope drops them so they never surface in unrelated OpenSSL
    // calls.
    ErrorQueueScope errors;
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    // Any failure before the default provider is in place falls back to the process default
    // context, with legacy reported as false.
    if (ctx == nullptr) {
        KV_LOG(Warn, kTarget, "no private crypto context; using the process default");
        return {};
    }
    if (OSSL_PROVIDER_load(ctx, "default") == nullptr) {
        OSSL_LIB_CTX_free(ctx);
        KV_LOG(Warn, kTarget, "default crypto provider not loaded; using the process default");
        return {};
    }
    // The legacy provider is optional: without it only files using old ciphers fail.
    const bool legacy = OSSL_PROVIDER_load(ctx, "legacy") != nullptr;
    if (!legacy) {
        KV_LOG(Warn, kTarget,
               "legacy crypto provider not found; certificate files protected with 3DES or RC2 cannot be read");
    }
    return {ctx, legacy};
}

// Made once, on first use, and kept (with its providers) for the life of the
// process: certificates may be released during static destruction, after any
// owner of the context would have been destroyed.
const CryptoContext& crypto() {
    // C++ initialises this once, even with concurrent first calls; CryptoContext has no
    // destructor, so the context is never freed.
    static const CryptoContext context = make_crypto_context();
    return context;
}

// ---- failures ------------------------------------------------------------------

kestal::Unexpected fail(Kind kind) { return kestal::Unexpected(CertError::of(kind)); }

std::string os_error_text(int code) {
    // For example, code 2 on a POSIX system gives "No such file or directory (os error 2)".
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

// ---- file reading --------------------------------------------------------------

kestal::Result<std::string> read_file(const std::string& path) {
    auto bytes = foundation::read_whole_file(path);
    if (bytes) return std::move(*bytes);
    // A file that could not be opened carries the OS error text; one that opened but was not read
    // whole is a plain read error.
    if (!bytes.error().opened) return kestal::Unexpected(CertError::file_open_fail(os_error_text(bytes.error().error)));
    return fail(Kind::CertFileReadError);
}

// ---- certificate facts ---------------------------------------------------------

// The content octets of the serial's DER INTEGER (a leading zero included).
std::string serial_text(const X509* x509) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509);
    unsigned char* der = nullptr;
    // With a null output pointer i2d allocates the encoding into der; owned frees it on every
    // return below.
    const int der_len = serial != nullptr ? i2d_ASN1_INTEGER(serial, &der) : -1;
    const OsslBytes owned(der);
    if (der_len <= 0) return "0";

    const unsigned char* p = der;
    long len = 0;
    int tag = 0;
    int xclass = 0;
    // Steps p past the tag and length onto the content octets; the 0x80 bit of the result marks a
    // parse error.
    if (ASN1_get_object(&p, &len, &tag, &xclass, der_len) & 0x80) return "0";
    if (len <= 0) return "0";

    // Up to eight octets fit a uint64, read big-endian: content 01 2C gives 1*256 + 44 = 300, and
    // a leading 00 adds nothing.
    if (len <= 8) {
        std::uint64_t value = 0;
        for (long i = 0; i < len; ++i) value = (value << 8) | p[i];
        return fmt::format("{}", value);
    }
    // Longer serials are written in full.
    const BnPtr bn(BN_bin2bn(p, static_cast<int>(len), nullptr));
    if (!bn) return "0";
    const OsslText dec(BN_bn2dec(bn.get()));
    return dec ? std::string(dec.get()) : std::string("0");
}

std::string subject_text(const X509* x509) {
    // Any failure yields an empty subject, which makes every check_subject call on the certificate
    // return false.
    const BioPtr bio(BIO_new(BIO_s_mem()));
    const X509_NAME* name = X509_get_subject_name(x509);
    if (!bio || name == nullptr) return {};
    // RFC 4514 form; UTF-8 values are written as they are, not hex-escaped.
    constexpr unsigned long flags = XN_FLAG_RFC2253 & ~static_cast<unsigned long>(ASN1_STRFLGS_ESC_MSB);
    if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::optional<ValidityEnd> validity_end(const X509* x509) {
    const ASN1_TIME* time = X509_get0_notAfter(x509);
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;

    using namespace std::chrono;
    // tm counts years from 1900 and months from 0: year 130, month 11, day 31 becomes 2030-12-31;
    // an impossible date is rejected by ok().
    const year_month_day date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                              day{static_cast<unsigned>(tm.tm_mday)}};
    if (!date.ok()) return std::nullopt;
    ValidityEnd end;
    end.seconds = sys_days{date} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};

    // GeneralizedTime may carry a fraction of a second after "YYYYMMDDHHMMSS".
    if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
        const auto* data = ASN1_STRING_get0_data(time);
        const int length = ASN1_STRING_length(time);
        // Offset 14 is just past the fourteen digits, as in "20301231235959.5Z"; the digits after
        // the dot, up to the first non-digit, are kept as written.
        if (length > 15 && data[14] == '.') {
            for (int i = 15; i < length && data[i] >= '0' && data[i] <= '9'; ++i) {
                end.fraction_digits.push_back(static_cast<char>(data[i]));
            }
            // Right-pads the digits to nine places for nanoseconds: "5" gives 500000000 and "123"
            // gives 123000000. Digits past the ninth stay in fraction_digits but not in nanos.
            std::uint32_t nanos = 0;
            for (std::size_t i = 0; i < 9; ++i) {
                nanos = nanos * 10 + (i < end.fraction_digits.size() ? end.fraction_digits[i] - '0' : 0);
            }
            end.nanos = nanos;
        }
    }
    return end;
}

// ---- the PKCS#12 walk ----------------------------------------------------------

struct Contents {
    Pkcs8Ptr key;                  // the first key bag that decrypted
    X509Ptr certificate;           // the first certificate bag, decoded
    bool certificate_seen = false; // a first certificate bag was found (decoded or not)
};

// The safe bags of one content of the authenticated safe, decrypted with the
// password when the content is encrypted; null when it cannot be read.
BagsPtr content_bags(PKCS7* p7, const Secret& password, OSSL_LIB_CTX* ctx) {
    // Plain data contents hold their bags directly; encrypted ones are decrypted with the password
    // in the given context; any other content type yields null.
    switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_data:
        return BagsPtr(PKCS12_unpack_p7data(p7));
    case NID_pkcs7_encrypted: {
        const PKCS7_ENCRYPT* encrypted = p7->d.encrypted;
        if (encrypted == nullptr || encrypted->enc_data == nullptr || encrypted->enc_data->enc_data == nullptr) {
            return nullptr;
        }
        // The 1 asks OpenSSL to wipe the decrypted buffer once the bags are decoded.
        return BagsPtr(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(PKCS12_item_decrypt_d2i_ex(
            encrypted->enc_data->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password.data(), password.size(),
            encrypted->enc_data->enc_data, 1, ctx, nullptr)));
    }
    default:
        return nullptr;
    }
}

// Walks every content; only shrouded key bags are read, and one that does not
// decrypt is skipped. Fails when a content cannot be decrypted or decoded.
std::optional<Contents> walk(const PKCS12* p12, const Secret& password, OSSL_LIB_CTX* ctx) {
    // An authenticated safe that cannot be unpacked ends the walk, which load_bytes reports as a
    // key error.
    const SafesPtr safes(PKCS12_unpack_authsafes(p12));
    if (!safes) return std::nullopt;
    Contents contents;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        const BagsPtr bags = content_bags(sk_PKCS7_value(safes.get(), i), password, ctx);
        // One unreadable content fails the whole walk, even after a key was found.
        if (!bags) return std::nullopt;
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_pkcs8ShroudedKeyBag:
                // A key bag that does not decrypt leaves key null, so the next shrouded key bag is
                // still tried; only the first success is kept.
                if (!contents.key) {
                    contents.key.reset(
                        PKCS12_decrypt_skey_ex(bag, password.data(), password.size(), ctx, nullptr));
                }
                break;
            case NID_certBag:
                // certificate_seen latches on the first X.509 certificate bag even when it fails
                // to decode, so a later certificate never stands in for a broken first one.
                if (!contents.certificate_seen && PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
                    contents.certificate_seen = true;
                    contents.certificate.reset(PKCS12_SAFEBAG_get1_cert(bag));
                }
                break;
            default:
                break;
            }
        }
    }
    // A walk that found no key or no certificate still succeeds; load_bytes turns the missing
    // parts into errors.
    return contents;
}

}  // namespace

void Cert::KeyFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
void Cert::X509Free::operator()(X509* x509) const noexcept { X509_free(x509); }
void Cert::MdCtxFree::operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }

bool legacy_algorithms_available() { return crypto().legacy; }

kestal::Result<Cert> load(const std::string& path, std::string_view password) {
    auto bytes = read_file(path);
    if (!bytes) return kestal::Unexpected(std::move(bytes.error()));
    return load_bytes(*bytes, password);
}

// The order of checks fixes the error kind. Undecodable DER is a read error, an unreadable content
// a key error, no decrypted key a password error, a non-RSA or unconvertible key a key-generation
// error, and a missing certificate or validity end a read error.
kestal::Result<Cert> load_bytes(std::string_view bytes, std::string_view password) {
    OSSL_LIB_CTX* ctx = crypto().ctx;
    const ErrorQueueScope errors;

    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &der, static_cast<long>(bytes.size())));
    if (!p12) return fail(Kind::CertFileReadError);

    const Secret secret(password);
    auto contents = walk(p12.get(), secret, ctx);
    if (!contents) return fail(Kind::KeyError);
    if (!contents->key) return fail(Kind::PasswordError);

    KeyPtr key(EVP_PKCS82PKEY_ex(contents->key.get(), ctx, nullptr));
    if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1) return fail(Kind::PrivateKeyGenerateError);

    // A file without a certificate, or whose first certificate does not
    // decode, cannot serve a session.
    if (!contents->certificate) return fail(Kind::CertFileReadError);
    auto end = validity_end(contents->certificate.get());
    if (!end) return fail(Kind::CertFileReadError);

    Cert cert;
    cert.serial = serial_text(contents->certificate.get());
    cert.subject = subject_text(contents->certificate.get());
    cert.not_after = std::move(*end);
    // Ownership moves from the local pointer to the Cert's own deleter type.
    cert.signing_key.reset(key.release());
    {
        // A template that cannot be set up is not an error: signing_template stays null and
        // sign_base64 sets each context up itself; this scope drops the attempt's errors.
        const ErrorQueueScope errors;
        MdCtxPtr md(EVP_MD_CTX_new());
        // Without a template every signature sets its context up itself.
        if (md && EVP_DigestSignInit_ex(md.get(), nullptr, "SHA1", crypto().ctx, nullptr, cert.signing_key.get(),
                                        nullptr) == 1)
            cert.signing_template.reset(md.release());
    }
    cert.certificate.reset(contents->certificate.release());
    return cert;
}

// An empty serial reads as "0", matching serial_text's fallback.
std::string serial_decimal(const Cert& cert) { return cert.serial.empty() ? std::string("0") : cert.serial; }

// A plain substring test on the printed subject: personal_id "A123" passes when "CN=A123" appears
// anywhere in it; an empty subject never passes.
bool check_subject(const Cert& cert, std::string_view personal_id) {
    std::string needle;
    needle.reserve(3 + personal_id.size());
    needle.append("CN=").append(personal_id);
    return cert.subject.find(needle) != std::string::npos;
}

std::string expiry_text(const ValidityEnd& end) {
    using namespace std::chrono;
    // Shifts the UTC end eight hours before splitting it, so 2030-12-31 16:00:00 UTC prints as
    // "2031-01-01 00:00:00 +08:00".
    const sys_seconds local = end.seconds + hours{8};
    const sys_days day_start = floor<days>(local);
    const year_month_day date{day_start};
    const hh_mm_ss time{local - day_start};
    std::string fraction = end.fraction_digits.empty() ? std::string() : "." + end.fraction_digits;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} +08:00", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(), fraction);
}

kestal::Result<void> check_expiry(const Cert& cert, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto now_seconds = floor<seconds>(now);
    // Splits now into whole seconds and the nanoseconds past them, matching ValidityEnd's parts.
    const auto now_nanos = duration_cast<nanoseconds>(now - now_seconds).count();
    const ValidityEnd& end = cert.not_after;
    // The end instant itself counts as expired: with an end of 12:00:00.5, a now of 12:00:00.5 or
    // 12:00:00.7 is expired and 12:00:00.3 is not.
    const bool expired = end.seconds < now_seconds ||
                         (end.seconds == now_seconds && static_cast<std::int64_t>(end.nanos) <= now_nanos);
    if (expired) return kestal::Unexpected(CertError::expired(expiry_text(end)));
    return {};
}

kestal::Result<std::string> sign_base64(const Cert& cert, std::string_view text) {
    const auto failed = [] { return kestal::Unexpected(kestal::Error::facility("crypto", "signature operation failed")); };
    EVP_PKEY* key = cert.signing_key.get();
    if (key == nullptr) return failed();

    const ErrorQueueScope errors;
    const MdCtxPtr md(EVP_MD_CTX_new());
    if (!md) return failed();
    // Copying the ready-made template spares the per-call setup; without one, the same SHA-1 setup
    // runs here in the private context.
    if (cert.signing_template) {
        if (EVP_MD_CTX_copy_ex(md.get(), cert.signing_template.get()) != 1) return failed();
    } else if (EVP_DigestSignInit_ex(md.get(), nullptr, "SHA1", crypto().ctx, nullptr, key, nullptr) != 1) {
        return failed();
    }
    // An RSA signature is as long as the key's modulus, so any other returned length is treated as
    // failure.
    const int key_size = EVP_PKEY_get_size(key);
    if (key_size <= 0) return failed();
    std::string signature(static_cast<std::size_t>(key_size), '\0');
    std::size_t length = signature.size();
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        length != signature.size()) {
        return failed();
    }

    // Base64 of n bytes takes 4*ceil(n/3) characters plus the NUL EVP_EncodeBlock adds: a 256-byte
    // signature needs 4*86 = 344 plus one.
    std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                        reinterpret_cast<const unsigned char*>(signature.data()),
                                        static_cast<int>(length));
    if (written < 0) return failed();
    // written excludes the NUL, which the resize drops.
    encoded.resize(static_cast<std::size_t>(written));
    return encoded;
}

}  // namespace sdk_core::cert
