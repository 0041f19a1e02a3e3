// Certificate loading, subject/expiry checks, serial text and signing, run
// against real PKCS#12 files made at test time with the openssl tool.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cert/cert.hpp"
#include "foundation/error.hpp"
#include "test_certs.hpp"

namespace {

namespace fs = std::filesystem;
using sdk_core::cert::Cert;
using sdk_core::kestal::CertError;
using Kind = CertError::Kind;

// ---- helpers ---------------------------------------------------------------------

// What a failure holds, for test messages.
std::string describe(const sdk_core::kestal::Error& error) {
    // Tries the two error types the SDK returns in turn. The kind is printed as its enum number so
    // an unexpected kind still shows something, and the text is quoted so an empty text is
    // visible.
    if (const auto* cert = error.get<CertError>()) {
        return "CertError kind " + std::to_string(static_cast<int>(cert->kind)) + " \"" + cert->text + "\"";
    }
    if (const auto* facility = error.get<sdk_core::kestal::FacilityError>()) return facility->text;
    return "another error";
}

using test_certs::BnPtr;
using test_certs::CertShape;
using test_certs::kUserCert;
using test_certs::PkeyPtr;
using test_certs::read_bytes;
using test_certs::read_key;
using test_certs::run;
using test_certs::write_bytes;
using test_certs::write_cert;

std::string quote(const fs::path& p) { return test_certs::quote(p); }

// ---- the files ---------------------------------------------------------------------

class CertFiles : public ::testing::Test {
protected:
    // Holds the one temporary directory for the whole suite. SetUpTestSuite creates it and
    // TearDownTestSuite resets it, so path() and export_p12 only work between those two calls.
    static inline std::unique_ptr<test_certs::TempDir> files;

    // Resolves a bare file name inside the suite's temporary directory. The tests pass short names
    // like "aes.p12" everywhere and rely on this.
    static fs::path path(const std::string& name) { return files->path(name); }

    // Exports key and certificate as PKCS#12 with the given password and
    // extra `openssl pkcs12` options.
    static void export_p12(const std::string& out, const std::string& key, const std::string& cert,
                           const std::string& password, const std::string& options) {
        files->export_p12(out, key, cert, password, options);
    }

    // Builds every shared input once, in dependency order: keys first, then certificates signed
    // with them, then PKCS#12 exports that read those PEM files, and last the bad-MAC copy, which
    // reads aes.p12.
    static void SetUpTestSuite() {
        files = std::make_unique<test_certs::TempDir>();

        files->generate_key("rsa.pem", "RSA", "-pkeyopt rsa_keygen_bits:2048");
        files->generate_key("ec.pem", "EC", "-pkeyopt ec_paramgen_curve:P-256");
        PkeyPtr rsa = read_key(path("rsa.pem"));
        PkeyPtr ec = read_key(path("ec.pem"));
        // An ASSERT here only returns from SetUpTestSuite. The files after it are never written,
        // so the tests that use them fail on their own.
        ASSERT_TRUE(rsa && ec);
        // Both certificates share kUserCert, so the load table can expect serial 256 and
        // identifier A123456789 from any file built on them, RSA or EC.
        write_cert(path("user.pem"), rsa.get(), kUserCert);
        write_cert(path("ec_cert.pem"), ec.get(), kUserCert);

        export_p12("aes.p12", "rsa.pem", "user.pem", "s3cret", "");
        export_p12("legacy.p12", "rsa.pem", "user.pem", "s3cret", "-legacy");
        // A non-ASCII password. The load table also tries a look-alike spelling of it, which must
        // fail, so the password is matched byte for byte.
        export_p12("aes_utf8_pass.p12", "rsa.pem", "user.pem", "密碼pw", "");
        export_p12("legacy_utf8_pass.p12", "rsa.pem", "user.pem", "密碼pw", "-legacy");
        // An empty password, kept distinct from a wrong one in the load table.
        export_p12("aes_empty_pass.p12", "rsa.pem", "user.pem", "", "");
        export_p12("legacy_empty_pass.p12", "rsa.pem", "user.pem", "", "-legacy");
        // -nomac leaves out the integrity MAC entirely. bad_mac.p12 covers a MAC that is present
        // but wrong.
        export_p12("no_mac.p12", "rsa.pem", "user.pem", "s3cret", "-nomac");
        // -certpbe NONE stores the certificates unencrypted, so only the key depends on the
        // password.
        export_p12("plain_certs.p12", "rsa.pem", "user.pem", "s3cret", "-certpbe NONE");
        // -keypbe NONE puts the key in a plain key bag instead of a shrouded one.
        export_p12("plain_key.p12", "rsa.pem", "user.pem", "s3cret", "-keypbe NONE");
        // An empty key name together with -nokeys gives a file holding only the certificate.
        export_p12("no_key.p12", "", "user.pem", "s3cret", "-nokeys");
        // An empty certificate name together with -nocerts gives a file holding only the key.
        export_p12("no_cert.p12", "rsa.pem", "", "s3cret", "-nocerts");
        // An EC key in an otherwise ordinary file. Loading it fails with PrivateKeyGenerateError
        // rather than a read error.
        export_p12("ec.p12", "ec.pem", "ec_cert.pem", "s3cret", "");
        // Both parts under one legacy encryption.
        export_p12("3des.p12", "rsa.pem", "user.pem", "s3cret",
                   "-legacy -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES");
        // RC2-40 for both parts, so the encryption check can tell it apart from the 3DES file.
        export_p12("rc2_40.p12", "rsa.pem", "user.pem", "s3cret",
                   "-legacy -keypbe PBE-SHA1-RC2-40 -certpbe PBE-SHA1-RC2-40");
        // Login falls back to the personal identifier as the password.
        export_p12("id_pass.p12", "rsa.pem", "user.pem", "A123456789", "");
        // Valid PEM text under a .p12 name, to show that a readable file that is not DER PKCS#12
        // is a read error.
        write_bytes(path("not_p12.p12"), read_bytes(path("user.pem")));
        // A zero-byte file, which gives the same error kind as non-PKCS#12 content.
        write_bytes(path("empty.p12"), "");
        // A directory where a file is expected. The load table expects CertFileReadError, not an
        // open failure.
        fs::create_directory(path("a_directory"));
        // Must come after aes.p12 is exported, since it reads that file.
        write_bad_mac("aes.p12", "bad_mac.p12");
    }

    // Copies a file with one octet of its integrity MAC changed.
    static void write_bad_mac(const std::string& from, const std::string& to) {
        // Parses the DER only to learn the stored MAC digest. The change itself is made on the raw
        // bytes.
        std::string bytes = read_bytes(path(from));
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())),
                                                          &PKCS12_free);
        ASSERT_TRUE(p12);
        const ASN1_OCTET_STRING* mac = nullptr;
        // Only the digest is wanted; the null outputs skip the algorithm, salt and iteration
        // count.
        PKCS12_get0_mac(&mac, nullptr, nullptr, nullptr, p12.get());
        // A source file exported with -nomac would stop here, so the source must carry a MAC.
        ASSERT_NE(mac, nullptr);
        const std::string digest(reinterpret_cast<const char*>(ASN1_STRING_get0_data(mac)),
                                 static_cast<std::size_t>(ASN1_STRING_length(mac)));
        // rfind finds the digest in the MAC data, which follows the content at the end of the
        // file.
        const auto at = bytes.rfind(digest);
        ASSERT_NE(at, std::string::npos);
        // Flipping one bit keeps every length unchanged. The file still parses as PKCS#12 and only
        // the MAC no longer matches.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        write_bytes(path(to), bytes);
    }

    static void TearDownTestSuite() { files.reset(); }

    // On failure this records a non-fatal failure and returns a default Cert. The calling test
    // keeps running, and its later checks on the empty Cert fail too.
    static Cert load_ok(const std::string& name, const std::string& password) {
        auto loaded = sdk_core::cert::load(path(name).string(), password);
        if (!loaded) {
            ADD_FAILURE() << name << ": " << describe(loaded.error());
            return {};
        }
        return std::move(*loaded);
    }

    // The signature the openssl tool makes for `text` with a PEM key, in
    // Base64 on one line.
    static std::string openssl_signature(const std::string& key, std::string_view text) {
        // Both the text and its file name are fixed, so each call overwrites the last. The
        // threaded test therefore calls this before starting any thread.
        const fs::path data = path("to_sign.txt");
        write_bytes(data, text);
        // -sha1 with an RSA key gives a PKCS#1 v1.5 signature. base64 -A keeps it on one line so
        // it can be compared directly with sign_base64's result.
        return run("openssl dgst -sha1 -sign " + quote(path(key)) + " " + quote(data) + " | openssl base64 -A");
    }

    // True when the openssl tool accepts a Base64 signature of `text` under
    // the public key of a PEM certificate.
    static bool openssl_verifies(const std::string& cert, std::string_view text, const std::string& b64) {
        // Extracts the public key from the certificate and decodes the Base64 back to binary,
        // because dgst -verify wants the raw signature in a file.
        write_bytes(path("to_verify.txt"), text);
        write_bytes(path("signature.b64"), b64);
        run("openssl x509 -pubkey -noout -in " + quote(path(cert)) + " -out " + quote(path("public.pem")));
        run("openssl base64 -d -A -in " + quote(path("signature.b64")) + " -out " + quote(path("signature.bin")));
        const std::string command = "openssl dgst -sha1 -verify " + quote(path("public.pem")) + " -signature " +
                                    quote(path("signature.bin")) + " " + quote(path("to_verify.txt")) +
                                    " >/dev/null 2>&1";
        // The shell returns 0 only when dgst reports a good signature. All output is discarded, so
        // only the exit status matters.
        return std::system(command.c_str()) == 0;
    }
};

// ---- loading ------------------------------------------------------------------------

struct LoadCase {
    const char* file;
    const char* password;
    std::optional<Kind> error;  // nullopt: loads
};

// Lets SCOPED_TRACE show which file and password a failing row used.
std::ostream& operator<<(std::ostream& os, const LoadCase& c) {
    return os << c.file << " / \"" << c.password << "\"";
}

// What a user reads for each load failure.
const std::map<Kind, std::string> kLoadErrorText = {
    {Kind::CertFileReadError, "Cert file read error"},
    {Kind::KeyError, "Certifivate Key error"},
    {Kind::PasswordError, "Certifivate Password wrong"},
    {Kind::PrivateKeyGenerateError, "Private Key Error"},
};

// The password-based encryptions a PKCS#12 file uses: of each encrypted
// content and of each shrouded key bag in a plain content.
std::set<std::string> encryptions(const fs::path& file) {
    // Reads the raw DER so the check sees how the file is really encrypted, independent of the
    // loader under test.
    const std::string bytes = read_bytes(file);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())),
                                                      &PKCS12_free);
    std::set<std::string> names;
    // A file that does not parse gives an empty set, which then fails the equality checks.
    if (!p12) return names;
    // The stack deleter frees each PKCS7 before the stack itself.
    const auto free_safes = [](STACK_OF(PKCS7)* s) { sk_PKCS7_pop_free(s, PKCS7_free); };
    std::unique_ptr<STACK_OF(PKCS7), decltype(free_safes)> safes(PKCS12_unpack_authsafes(p12.get()), free_safes);
    // Maps an algorithm's OID to its library long name. For example, the AES exports show "PBES2".
    const auto name_of = [](const X509_ALGOR* algorithm) {
        const ASN1_OBJECT* oid = nullptr;
        X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
        return std::string(OBJ_nid2ln(OBJ_obj2nid(oid)));
    };
    for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* content = sk_PKCS7_value(safes.get(), i);
        // An encrypted content has one algorithm for everything inside it. Its bags are not
        // opened, since that would need the password.
        if (OBJ_obj2nid(content->type) == NID_pkcs7_encrypted) {
            names.insert(name_of(content->d.encrypted->enc_data->algorithm));
            continue;
        }
        // A plain-data content may still hold shrouded key bags, each carrying its own encryption.
        const auto free_bags = [](STACK_OF(PKCS12_SAFEBAG)* b) { sk_PKCS12_SAFEBAG_pop_free(b, PKCS12_SAFEBAG_free); };
        std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), decltype(free_bags)> bags(PKCS12_unpack_p7data(content), free_bags);
        for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            // Certificate bags and plain key bags in plain data add no encryption to the set.
            if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag) continue;
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            names.insert(name_of(algorithm));
        }
    }
    return names;
}

// The load table's legacy rows only mean something if these files really use the old ciphers, so
// the exports are checked first.
TEST_F(CertFiles, LegacyFilesUseTheOldEncryptions) {
    // Guards the load table: these files really carry the old ciphers.
    const std::string des3 = "pbeWithSHA1And3-KeyTripleDES-CBC";
    const std::string rc2 = "pbeWithSHA1And40BitRC2-CBC";
    EXPECT_EQ(encryptions(path("3des.p12")), std::set<std::string>{des3});
    EXPECT_EQ(encryptions(path("rc2_40.p12")), std::set<std::string>{rc2});
    // The -legacy default mixes the two ciphers, one for the certificates and one for the key, so
    // the set has both.
    EXPECT_EQ(encryptions(path("legacy.p12")), (std::set<std::string>{des3, rc2}));
    EXPECT_EQ(encryptions(path("aes.p12")), std::set<std::string>{"PBES2"});
}

TEST_F(CertFiles, LoadOutcomeFollowsTheFileLayoutAndPassword) {
    // The outcome of the legacy rows depends on what the linked library offers on this machine.
    const bool legacy = sdk_core::cert::legacy_algorithms_available();
    // Without the legacy algorithms a legacy file's encrypted content cannot
    // be read at all.
    const std::optional<Kind> legacy_ok = legacy ? std::nullopt : std::optional<Kind>(Kind::KeyError);
    const std::vector<LoadCase> cases = {
        {"aes.p12", "s3cret", std::nullopt},
        {"legacy.p12", "s3cret", legacy_ok},
        {"aes_utf8_pass.p12", "密碼pw", std::nullopt},
        {"legacy_utf8_pass.p12", "密碼pw", legacy_ok},
        {"aes_empty_pass.p12", "", std::nullopt},
        {"legacy_empty_pass.p12", "", legacy_ok},
        // The integrity MAC is never checked.
        {"no_mac.p12", "s3cret", std::nullopt},
        {"bad_mac.p12", "s3cret", std::nullopt},
        // Only the key is encrypted: the certificates are still read, the key is not.
        {"plain_certs.p12", "s3cret", std::nullopt},
        {"plain_certs.p12", "wrong", Kind::PasswordError},
        // Certificates in an encrypted content: a wrong password stops the walk.
        {"aes.p12", "wrong", Kind::KeyError},
        {"aes.p12", "S3CRET", Kind::KeyError},
        {"aes.p12", "", Kind::KeyError},
        {"legacy.p12", "wrong", Kind::KeyError},
        {"3des.p12", "s3cret", legacy_ok},
        {"3des.p12", "wrong", Kind::KeyError},
        {"rc2_40.p12", "s3cret", legacy_ok},
        {"rc2_40.p12", "wrong", Kind::KeyError},
        {"id_pass.p12", "A123456789", std::nullopt},
        {"id_pass.p12", "a123456789", Kind::KeyError},
        {"aes_utf8_pass.p12", "密码pw", Kind::KeyError},
        // Plain key bags are not read.
        {"plain_key.p12", "s3cret", Kind::PasswordError},
        {"no_key.p12", "s3cret", Kind::PasswordError},
        {"ec.p12", "s3cret", Kind::PrivateKeyGenerateError},
        {"no_cert.p12", "s3cret", Kind::CertFileReadError},
        {"not_p12.p12", "s3cret", Kind::CertFileReadError},
        {"empty.p12", "s3cret", Kind::CertFileReadError},
        {"a_directory", "s3cret", Kind::CertFileReadError},
    };
    // Rows run in order against shared files; no row writes any file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        auto loaded = sdk_core::cert::load(path(c.file).string(), c.password);
        // A success must give both a key and a certificate carrying kUserCert's serial and
        // identifier.
        if (!c.error) {
            ASSERT_TRUE(loaded.has_value()) << describe(loaded.error());
            EXPECT_TRUE(loaded->signing_key);
            EXPECT_TRUE(loaded->certificate);
            EXPECT_EQ(sdk_core::cert::serial_decimal(*loaded), "256");
            EXPECT_TRUE(sdk_core::cert::check_subject(*loaded, "A123456789"));
        } else {
            ASSERT_FALSE(loaded.has_value());
            const CertError* error = loaded.error().get<CertError>();
            ASSERT_NE(error, nullptr) << describe(loaded.error());
            // Compares against the whole value CertError::of builds for the kind, not just the
            // kind field.
            EXPECT_EQ(*error, CertError::of(*c.error));
            // Also pins the user-facing text for each failure kind to the table above.
            EXPECT_EQ(loaded.error().display(), kLoadErrorText.at(*c.error));
        }
    }
}

// Open failures carry the system's message with its error number, unlike the fixed texts of read
// failures.
TEST_F(CertFiles, MissingFileCarriesTheSystemMessageWithItsNumber) {
    auto loaded = sdk_core::cert::load(path("does_not_exist.p12").string(), "s3cret");
    ASSERT_FALSE(loaded.has_value());
    const CertError* error = loaded.error().get<CertError>();
    ASSERT_NE(error, nullptr) << describe(loaded.error());
    EXPECT_EQ(error->kind, Kind::CertFileOpenFail);
    EXPECT_EQ(error->text, "No such file or directory (os error 2)");
    EXPECT_EQ(loaded.error().display(), "The cert file location my be wrong No such file or directory (os error 2)");

    // A path below a regular file fails to open with a different system error. The error text
    // follows whatever the system reports.
    auto below_a_file = sdk_core::cert::load((path("aes.p12") / "x.p12").string(), "s3cret");
    ASSERT_FALSE(below_a_file.has_value());
    ASSERT_NE(below_a_file.error().get<CertError>(), nullptr);
    EXPECT_EQ(*below_a_file.error().get<CertError>(), CertError::file_open_fail("Not a directory (os error 20)"));
    EXPECT_EQ(below_a_file.error().display(), "The cert file location my be wrong Not a directory (os error 20)");
}

// Checks that whatever load does to reach the legacy ciphers does not stay enabled in the default
// library context afterwards.
TEST_F(CertFiles, LegacyLoadingLeavesTheProcessDefaultsAlone) {
    if (!sdk_core::cert::legacy_algorithms_available()) GTEST_SKIP() << "no legacy provider on this machine";
    const auto rc2_in_default = [] {
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
        // Only whether the fetch returned null is used after freeing; the pointer is never
        // dereferenced.
        EVP_CIPHER_free(cipher);
        return cipher != nullptr;
    };
    // If the default context already has RC2, the before and after checks could not differ, so the
    // test has nothing to show.
    if (rc2_in_default()) GTEST_SKIP() << "the machine's configuration already enables the legacy algorithms";
    ASSERT_TRUE(sdk_core::cert::load(path("legacy.p12").string(), "s3cret").has_value());
    EXPECT_FALSE(rc2_in_default());
    // A zero result means the legacy provider is not loaded in the default context.
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
}

// ---- serial numbers -----------------------------------------------------------------

TEST_F(CertFiles, SerialIsWrittenInDecimal) {
    // One key signs every test certificate. Only the serial changes between rounds.
    const PkeyPtr key = read_key(path("rsa.pem"));
    ASSERT_TRUE(key);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"256", "256"},                                   // content 01 00
        {"0", "0"},                                       // content 00
        {"1", "1"},
        {"128", "128"},                                   // content 00 80
        {"9223372036854775807", "9223372036854775807"},   // 7F FF .. FF, eight octets
        // Content octets read as unsigned: a negative serial's two's complement.
        {"-1", "255"},                                    // content FF
        {"-9223372036854775808", "9223372036854775808"},  // content 80 00 .. 00
        // More than eight content octets are written in full.
        {"9223372036854775808", "9223372036854775808"},   // 00 80 00 .. 00
        {"18446744073709551615", "18446744073709551615"}, // 00 FF .. FF
        {"18446744073709551616", "18446744073709551616"}, // 01 00 .. 00
        {"730750818665451459101842416358141509827966271487",
         "730750818665451459101842416358141509827966271487"},  // 2^160 - 1, 21 octets
    };
    // Each pair is the serial given to write_cert and the decimal text serial_decimal must return.
    for (const auto& [serial, expected] : cases) {
        SCOPED_TRACE(serial);
        // Copies kUserCert so each round changes only the serial. serial.pem and serial.p12 are
        // rewritten each round, so rounds must run one after another.
        CertShape shape = kUserCert;
        shape.serial = serial;
        write_cert(path("serial.pem"), key.get(), shape);
        export_p12("serial.p12", "rsa.pem", "serial.pem", "s3cret", "");
        const Cert cert = load_ok("serial.p12", "s3cret");
        EXPECT_EQ(sdk_core::cert::serial_decimal(cert), expected);
    }
}

// ---- subject ------------------------------------------------------------------------

TEST_F(CertFiles, SubjectMustContainTheCommonNameOfTheIdentifier) {
    // Each case writes a certificate with its own subject and checks both the subject text and
    // check_subject.
    const PkeyPtr key = read_key(path("rsa.pem"));
    ASSERT_TRUE(key);
    struct SubjectCase {
        std::vector<std::pair<std::string, std::string>> subject;
        std::string text;                                      // RFC 4514 form
        std::vector<std::pair<std::string, bool>> identifiers; // identifier, passes
    };
    // Attributes are given in the order written, and the text lists them last first. For example,
    // C, O, CN becomes "CN=A123456789,O=Kestal Test,C=TW".
    const std::vector<SubjectCase> cases = {
        {{{"C", "TW"}, {"O", "Kestal Test"}, {"CN", "A123456789"}},
         "CN=A123456789,O=Kestal Test,C=TW",
         {{"A123456789", true},
          {"A12345", true},  // a prefix passes
          {"", true},
          {"a123456789", false},
          {"A1234567890", false},
          {"B123456789", false},
          {"Kestal Test", false}}},
        {{{"C", "TW"}, {"O", "Kestal Test"}}, "O=Kestal Test,C=TW", {{"", false}, {"TW", false}}},
        {{{"CN", "王小明"}, {"serialNumber", "A123456789"}},
         "serialNumber=A123456789,CN=王小明",
         {{"王小明", true}, {"A123456789", false}}},
        // Special characters are escaped; an attribute without a short name
        // shows its object identifier and its value's DER in hex.
        {{{"CN", "x,y+z"}, {"1.2.3.4", "A1"}},
         "1.2.3.4=#0C024131,CN=x\\,y\\+z",
         {{"x", true}, {"x,y", false}}},
    };
    // subject.pem and subject.p12 are overwritten per case, so cases run in order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CertShape shape = kUserCert;
        shape.subject = c.subject;
        write_cert(path("subject.pem"), key.get(), shape);
        export_p12("subject.p12", "rsa.pem", "subject.pem", "s3cret", "");
        const Cert cert = load_ok("subject.p12", "s3cret");
        // The loaded subject string must match the expected text exactly, escapes included.
        EXPECT_EQ(cert.subject, c.text);
        // The table shows the match is case-sensitive and by prefix, so the empty identifier
        // passes. A subject without CN rejects everything, and a serialNumber attribute does not
        // count. "x,y" fails though it begins the raw value, which fits a match against the
        // escaped text x\,y\+z.
        for (const auto& [id, passes] : c.identifiers) {
            EXPECT_EQ(sdk_core::cert::check_subject(cert, id), passes) << "identifier \"" << id << "\"";
        }
    }
}

// ---- expiry -------------------------------------------------------------------------

TEST_F(CertFiles, ExpiryComparesTheValidityEndWithNow) {
    using namespace std::chrono;
    // One key for every case; only the validity end changes.
    const PkeyPtr key = read_key(path("rsa.pem"));
    ASSERT_TRUE(key);
    // not_after is ASN.1 time text: 12 digits is UTCTime, and 14 digits (optionally with a
    // fraction) is GeneralizedTime.
    struct ExpiryCase {
        std::string not_after;
        std::string text;         // the validity end at UTC+8
        sys_time<nanoseconds> end;
    };
    // The text is the end plus eight hours. For example, 240131160000Z is 2024-01-31 16:00 UTC,
    // which prints as 2024-02-01 00:00:00 +08:00.
    const std::vector<ExpiryCase> cases = {
        {"240131160000Z", "2024-02-01 00:00:00 +08:00", sys_days{2024y / 1 / 31} + 16h},
        {"20991231160000Z", "2100-01-01 00:00:00 +08:00", sys_days{2099y / 12 / 31} + 16h},
        {"20300615235959.25Z", "2030-06-16 07:59:59.25 +08:00", sys_days{2030y / 6 / 15} + 23h + 59min + 59s + 250ms},
        {"99991231235959Z", "10000-01-01 07:59:59 +08:00", {}},  // beyond the clock's range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.not_after);
        CertShape shape = kUserCert;
        shape.not_after = c.not_after;
        write_cert(path("expiry.pem"), key.get(), shape);
        export_p12("expiry.p12", "rsa.pem", "expiry.pem", "s3cret", "");
        // An expired certificate still loads; the check is separate.
        const Cert cert = load_ok("expiry.p12", "s3cret");
        // The fraction is kept in the text, for example .25 from the 2030 case.
        EXPECT_EQ(sdk_core::cert::expiry_text(cert.not_after), c.text);

        // The expiry error carries the same text expiry_text produces.
        const auto expired = CertError::expired(c.text);
        const auto check = [&](system_clock::time_point now) { return sdk_core::cert::check_expiry(cert, now); };
        // For the out-of-range end, the only check is that the current time is still before it.
        if (c.end == sys_time<nanoseconds>{}) {
            EXPECT_TRUE(check(system_clock::now()).has_value());
            continue;
        }
        // The check treats the end instant as already expired: one nanosecond before passes, while
        // the end itself and any later time fail.
        const auto end = time_point_cast<system_clock::duration>(c.end);
        EXPECT_TRUE(check(end - 1ns).has_value());
        for (const auto now : {end, end + 1ns, end + 1s}) {
            const auto result = check(now);
            ASSERT_FALSE(result.has_value());
            ASSERT_NE(result.error().get<CertError>(), nullptr);
            EXPECT_EQ(*result.error().get<CertError>(), expired);
            EXPECT_EQ(result.error().display(), "Cert Expired");
        }
        // Against the real clock, the 2024 end has passed and the later ones have not.
        EXPECT_EQ(check(system_clock::now()).has_value(), c.end > system_clock::now());
    }
}

// ---- signing ------------------------------------------------------------------------

TEST_F(CertFiles, SignatureMatchesTheOpensslToolForEveryKeySize) {
    // length is the Base64 length of a bits/8-octet signature. For example, 1024 bits gives 128
    // octets, 43 groups and 172 characters; since 128 mod 3 = 2, one "=" follows. 1536 bits gives
    // 192 octets, with no padding. 2048 bits gives 256 octets, 344 characters and "==".
    struct KeyCase {
        int bits;
        std::size_t length;
        std::string_view padding;
    };
    const std::vector<KeyCase> keys = {{1024, 172, "="}, {1536, 256, ""}, {2048, 344, "=="}};
    // Covers an identifier, the empty text, a line with non-ASCII UTF-8, and a long text.
    const std::vector<std::string> texts = {"A123456789", "", "1,A123456789,2024-01-31,王小明,100",
                                            std::string(10000, 'x')};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.bits);
        const std::string key_file = "rsa" + std::to_string(k.bits) + ".pem";
        // Reuses the suite's 2048-bit key instead of generating another.
        if (k.bits == 2048) {
            write_bytes(path(key_file), read_bytes(path("rsa.pem")));
        } else {
            files->generate_key(key_file, "RSA", "-pkeyopt rsa_keygen_bits:" + std::to_string(k.bits));
        }
        const PkeyPtr key = read_key(path(key_file));
        ASSERT_TRUE(key);
        write_cert(path("sign.pem"), key.get(), kUserCert);
        // sign.pem and sign.p12 are overwritten for each key size.
        export_p12("sign.p12", key_file, "sign.pem", "s3cret", "");
        const Cert cert = load_ok("sign.p12", "s3cret");
        for (const auto& text : texts) {
            SCOPED_TRACE(text.substr(0, 40));
            const auto signature = sdk_core::cert::sign_base64(cert, text);
            ASSERT_TRUE(signature.has_value()) << describe(signature.error());
            // Exact equality works because PKCS#1 v1.5 signing has no random part.
            EXPECT_EQ(*signature, openssl_signature(key_file, text));
            EXPECT_TRUE(openssl_verifies("sign.pem", text, *signature));
            // One extra character must fail verification, so the verify check can actually reject.
            EXPECT_FALSE(openssl_verifies("sign.pem", text + "!", *signature));
            EXPECT_EQ(signature->size(), k.length);
            EXPECT_TRUE(signature->ends_with(k.padding));
            // Only Base64 alphabet characters: no line breaks or whitespace.
            EXPECT_EQ(signature->find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                      std::string::npos);
            EXPECT_EQ(sdk_core::cert::sign_base64(cert, text), signature);  // no randomness
        }
    }
}

// The key taken from the legacy file must be the same RSA key as rsa.pem, shown by an identical
// signature.
TEST_F(CertFiles, KeyFromALegacyFileSignsLikeTheOriginal) {
    if (!sdk_core::cert::legacy_algorithms_available()) GTEST_SKIP() << "no legacy provider on this machine";
    const Cert cert = load_ok("legacy.p12", "s3cret");
    const auto signature = sdk_core::cert::sign_base64(cert, "A123456789");
    ASSERT_TRUE(signature.has_value()) << describe(signature.error());
    EXPECT_EQ(*signature, openssl_signature("rsa.pem", "A123456789"));
}

TEST_F(CertFiles, SharedCertSignsFromManyThreadsAtOnce) {
    auto loaded = sdk_core::cert::load(path("aes.p12").string(), "s3cret");
    ASSERT_TRUE(loaded.has_value());
    // Each thread holds its own copy of this pointer to one const Cert, so every thread shares the
    // same key.
    const sdk_core::cert::CertPtr cert = std::make_shared<const Cert>(std::move(*loaded));

    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    // Filled before any thread starts, because openssl_signature writes fixed files. The threads
    // only read this map.
    std::map<std::string, std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        const std::string text = "1,A123456789," + std::to_string(t);
        expected[text] = openssl_signature("rsa.pem", text);
    }
    // Each thread writes only its own slot, so the counters need no locking.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t, cert] {
            const std::string text = "1,A123456789," + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                const auto signature = sdk_core::cert::sign_base64(*cert, text);
                // A failed signature and a wrong one count alike.
                if (!signature || *signature != expected.at(text)) ++mismatches[static_cast<std::size_t>(t)];
                // Reads the serial at the same time as signing, to cover concurrent reads too.
                if (sdk_core::cert::serial_decimal(*cert) != "256") ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// A modulus of 32 octets is too short for a SHA-1 DigestInfo with its padding.
TEST(CertSigning, KeyTooShortForTheDigestFailsWithItsText) {
    // Builds a raw RSA key from two 128-bit primes, giving a 256-bit modulus of 32 octets.
    BnPtr p(BN_new()), q(BN_new()), n(BN_new()), e(BN_new()), d(BN_new()), phi(BN_new()), p1(BN_new()),
        q1(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bn_ctx(BN_CTX_new(), &BN_CTX_free);
    ASSERT_TRUE(p && q && n && e && d && phi && p1 && q1 && bn_ctx);
    ASSERT_EQ(BN_set_word(e.get(), 65537), 1);
    // Retries with new primes until e has an inverse modulo phi, which needs gcd(e, phi) = 1.
    do {
        ASSERT_EQ(BN_generate_prime_ex(p.get(), 128, 0, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(BN_generate_prime_ex(q.get(), 128, 0, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(BN_mul(n.get(), p.get(), q.get(), bn_ctx.get()), 1);
        ASSERT_EQ(BN_sub(p1.get(), p.get(), BN_value_one()), 1);
        ASSERT_EQ(BN_sub(q1.get(), q.get(), BN_value_one()), 1);
        ASSERT_EQ(BN_mul(phi.get(), p1.get(), q1.get(), bn_ctx.get()), 1);
    } while (BN_mod_inverse(d.get(), e.get(), phi.get(), bn_ctx.get()) == nullptr);

    // Supplies only n, e and d; no CRT values are given.
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
    ASSERT_TRUE(build);
    ASSERT_EQ(OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()), 1);
    ASSERT_EQ(OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()), 1);
    ASSERT_EQ(OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()), 1);
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                   &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                     &EVP_PKEY_CTX_free);
    ASSERT_TRUE(params && pctx);
    ASSERT_EQ(EVP_PKEY_fromdata_init(pctx.get()), 1);
    EVP_PKEY* raw = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata(pctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()), 1);

    Cert cert;
    // The Cert takes ownership of the key through signing_key.
    cert.signing_key.reset(raw);
    // A SHA-1 DigestInfo is 35 octets, and PKCS#1 v1.5 padding adds at least 11 more. That is 46,
    // above these 32.
    ASSERT_EQ(EVP_PKEY_get_size(cert.signing_key.get()), 32);
    const auto signature = sdk_core::cert::sign_base64(cert, "A123456789");
    ASSERT_FALSE(signature.has_value());
    const auto* error = signature.error().get<sdk_core::kestal::FacilityError>();
    ASSERT_NE(error, nullptr);
    // The failure is a FacilityError with the library's text, not a CertError.
    EXPECT_EQ(error->text, "signature operation failed");
}

}  // namespace
