// Test certificates made at test time: RSA/EC keys and PKCS#12 files from
// the openssl tool, self-signed X.509 certificates of a chosen shape, and a
// temporary folder that holds them.
#pragma once

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_certs {

namespace fs = std::filesystem;

inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command; returns its standard output, fails the test on a
// non-zero exit.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen failed: " << command;
        return out;
    }
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct BnFree { void operator()(BIGNUM* b) const { BN_free(b); } };
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

inline PkeyPtr read_key(const fs::path& pem) {
    BioPtr bio(BIO_new_file(pem.c_str(), "r"));
    return PkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

inline X509Ptr read_cert(const fs::path& pem) {
    BioPtr bio(BIO_new_file(pem.c_str(), "r"));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

struct CertShape {
    std::string serial;                                       // decimal, may be negative
    std::vector<std::pair<std::string, std::string>> subject; // in DER order
    std::string not_after;                                    // ASN.1 time text
};

// The usual user certificate: serial 256, CN = the personal identifier.
inline const CertShape kUserCert{
    "256", {{"C", "TW"}, {"O", "Kestal Test"}, {"CN", "A123456789"}}, "20991231160000Z"};

// Writes a self-signed certificate for `key` as PEM.
inline void write_cert(const fs::path& out, EVP_PKEY* key, const CertShape& shape) {
    X509Ptr x(X509_new());
    ASSERT_TRUE(x);
    ASSERT_EQ(X509_set_version(x.get(), X509_VERSION_3), 1);

    BIGNUM* raw = nullptr;
    ASSERT_GT(BN_dec2bn(&raw, shape.serial.c_str()), 0) << shape.serial;
    BnPtr serial(raw);
    ASSERT_TRUE(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x.get())));

    X509_NAME* name = X509_get_subject_name(x.get());
    for (const auto& [field, value] : shape.subject) {
        ASSERT_EQ(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0),
                  1)
            << field;
    }
    ASSERT_EQ(X509_set_issuer_name(x.get(), name), 1);
    ASSERT_EQ(ASN1_TIME_set_string(X509_getm_notBefore(x.get()), "20200101000000Z"), 1);
    ASSERT_EQ(ASN1_TIME_set_string(X509_getm_notAfter(x.get()), shape.not_after.c_str()), 1) << shape.not_after;
    ASSERT_EQ(X509_set_pubkey(x.get(), key), 1);
    ASSERT_GT(X509_sign(x.get(), key, EVP_sha256()), 0);

    BioPtr bio(BIO_new_file(out.c_str(), "w"));
    ASSERT_TRUE(bio);
    ASSERT_EQ(PEM_write_bio_X509(bio.get(), x.get()), 1);
}

// A temporary folder, removed with everything in it when it goes.
class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "kv-cert-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        else dir_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    fs::path path(const std::string& name) const { return dir_ / name; }

    // A fresh key with the openssl tool, e.g. "RSA" with
    // "-pkeyopt rsa_keygen_bits:2048", or "EC" with
    // "-pkeyopt ec_paramgen_curve:P-256".
    void generate_key(const std::string& out, const std::string& algorithm, const std::string& options) const {
        run("openssl genpkey -algorithm " + algorithm + " " + options + " -out " + quote(path(out)));
    }

    // Exports key and certificate as PKCS#12 with the given password and
    // extra `openssl pkcs12` options; an empty key or certificate name
    // leaves that part out.
    void export_p12(const std::string& out, const std::string& key, const std::string& cert,
                    const std::string& password, const std::string& options) const {
        ::setenv("KV_TEST_P12_PASS", password.c_str(), 1);
        std::string command =
            "openssl pkcs12 -export -passout env:KV_TEST_P12_PASS -out " + quote(path(out)) + " " + options;
        if (!key.empty()) command += " -inkey " + quote(path(key));
        if (!cert.empty()) command += " -in " + quote(path(cert));
        run(command);
        ::unsetenv("KV_TEST_P12_PASS");
    }

private:
    fs::path dir_;
};

}  // namespace test_certs
