// Signed frames made with a real certificate loaded from a PKCS#12 file: the
// frame text is exact, "_sigs" is the certificate's serial, and "_sign"
// verifies under the certificate's public key over the body's values joined
// by "," in "_sigf" order.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cert/cert.hpp"
#include "kestal/command.hpp"
#include "kestal/method_call.hpp"
#include "test_certs.hpp"

namespace {

using namespace sdk_core::kestal;
using namespace sdk_core::kestal::models;
namespace cert = sdk_core::cert;

// RSASSA-PKCS1-v1_5 / SHA-1 verification of a Base64 signature.
bool verifies(EVP_PKEY* public_key, std::string_view text, const std::string& base64) {
    // Base64 text comes in groups of four characters, each carrying three bytes, so an empty or
    // ragged string is rejected before decoding.
    if (base64.empty() || base64.size() % 4 != 0) return false;
    // The buffer allows three bytes per group of four. For example, a 344-character signature gets
    // 258 bytes.
    std::vector<unsigned char> signature(base64.size() / 4 * 3);
    // EVP_DecodeBlock returns -1 on bad input. It counts each '=' pad as a decoded zero byte.
    const int decoded = EVP_DecodeBlock(signature.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                        static_cast<int>(base64.size()));
    if (decoded < 0) return false;
    std::size_t length = static_cast<std::size_t>(decoded);
    // Each trailing '=' adds a zero byte that is not part of the signature, so it is dropped. For
    // example, 344 characters ending in "==" decode to 258 bytes, trimmed to 256, the size of a
    // 2048-bit RSA signature.
    for (auto it = base64.rbegin(); it != base64.rend() && *it == '='; ++it) --length;

    // The unique_ptr frees the digest context on every return path, including the early failure
    // returns.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No explicit padding is set, so an RSA key verifies with its default PKCS#1 v1.5 padding over
    // a SHA-1 digest.
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha1(), nullptr, public_key) != 1) return false;
    // EVP_DigestVerify gives 1 only for a match. A mismatch (0) and an error (negative) both
    // become false.
    return EVP_DigestVerify(md.get(), signature.data(), length, reinterpret_cast<const unsigned char*>(text.data()),
                            text.size()) == 1;
}

// The values of a body's keys, taken in the order "_sigf" lists them: texts
// as they are, anything else as its JSON text.
std::string values_in_sigf_order(const nlohmann::json& body) {
    std::string values;
    // at() throws if "_sigf" is absent, and get_ref throws if it is not a string, so a body
    // without a usable key list fails the test with an exception.
    std::string_view keys = body.at("_sigf").get_ref<const std::string&>();
    // Each pass takes one key up to the next comma. The loop stops once the remaining list is
    // empty after the first pass, so "a,b" takes "a" and then "b".
    for (bool first = true; !keys.empty() || first; first = false) {
        const auto comma = keys.find(',');
        const std::string key(keys.substr(0, comma));
        // The last key has no comma after it: find gives npos, substr takes the rest, and the
        // remaining list becomes empty.
        keys = comma == std::string_view::npos ? std::string_view{} : keys.substr(comma + 1);
        if (!first) values += ',';
        const auto& value = body.at(key);
        // Strings are joined without quotes, while other values use their JSON text. The number
        // 1000 gives "1000" and null gives "null". The condition case's request string enters with
        // its own quotes and commas, so the joined text cannot be split back on commas.
        values += value.is_string() ? value.get<std::string>() : value.dump();
    }
    return values;
}

// The first two fields reappear in the expected bodies as "comp":"6460" and "sett":"26".
CoreAccount account() { return {"6460", "26", "stock", "王小明"}; }

// With the default no-value flag, the expected bodies carry no "_asyn" key. The kUnblockAsyncFlag
// case expects "_asyn":2 as the first signed value.
StockCommon sdk_stock(std::optional<std::int32_t> async_flag = std::nullopt) {
    auto c = StockCommon::stock();
    c.clerk = "32800";
    c.async_flag = async_flag;
    return c;
}

// A missing price is expected as "txpr":null, and the remark "備註" as "clor".
StockOrder order(std::optional<std::string> price, PriceType type) {
    return StockOrder{FunctionType::NewOrder, MarketType::Common, std::nullopt, std::nullopt,
                      BSAction::Buy,          "2881",             type,         std::move(price),
                      1000,                   TimeInForce::ROD,   OrderType::Stock, "備註"};
}

class SignedFrame : public ::testing::Test {
protected:
    // These are static inline so every test in the suite shares one key, certificate and temporary
    // directory, built once in SetUpTestSuite.
    static inline std::unique_ptr<test_certs::TempDir> files;
    static inline cert::CertPtr user_cert;
    // Reading the key separately means the verification does not depend on what cert::load
    // extracted from the PKCS#12 file.
    static inline test_certs::PkeyPtr public_key;  // read from the PEM, not from the loaded file

    static void SetUpTestSuite() {
        files = std::make_unique<test_certs::TempDir>();
        // The 2048-bit size is what makes each Base64 signature 344 characters long, as checked in
        // the first test.
        files->generate_key("rsa.pem", "RSA", "-pkeyopt rsa_keygen_bits:2048");
        const auto key = test_certs::read_key(files->path("rsa.pem"));
        ASSERT_TRUE(key);
        auto shape = test_certs::kUserCert;
        // This serial must come back as "_sigs" in every frame and as Signer::serial.
        shape.serial = "9876543210";
        test_certs::write_cert(files->path("user.pem"), key.get(), shape);
        files->export_p12("user.p12", "rsa.pem", "user.pem", "s3cret", "");

        auto loaded = cert::load(files->path("user.p12").string(), "s3cret");
        // ASSERT_* only returns from this function, so a failure here leaves the members set later
        // still empty.
        ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
        user_cert = std::make_shared<const cert::Cert>(std::move(*loaded));

        const auto x509 = test_certs::read_cert(files->path("user.pem"));
        ASSERT_TRUE(x509);
        // X509_get_pubkey returns a new reference that the caller must free, and PkeyPtr takes
        // ownership of it.
        public_key.reset(X509_get_pubkey(x509.get()));
        ASSERT_TRUE(public_key);
    }

    // The members are released in reverse order of creation, with the files removed last.
    static void TearDownTestSuite() {
        public_key.reset();
        user_cert.reset();
        files.reset();
    }
};

// The expected frame is rebuilt as header + body_before + "_sigf" + "_sign" + "_sigs" +
// body_after, with "_sign" read from the frame itself.
struct SignedCase {
    const char* name;
    MethodCall call;
    const char* header;
    const char* sigf;
    const char* values;       // what the signature covers
    const char* body_before;  // the body text up to "_sigf"
    const char* body_after;   // the body text after "_sigs"
};

std::vector<SignedCase> signed_cases() {
    BatchCancelOrderRequest eleven;
    // With eleven numbers, the expected keys sort as text: txse10 and txse11 come before txse2 in
    // both "_sigf" and the signed values.
    for (int i = 1; i <= 11; ++i) eleven.seq_nos.push_back("S" + std::to_string(i));
    return {
        {"limit_order_unblocked",
         {"12", Command{account(), sdk_stock(kUnblockAsyncFlag), order("66", PriceType::Limit), 1}, "SetXBFTXOrd",
          "ICPXBF", true},
         R"({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"12"})",
         "_asyn,_json,_oxtp,clerk,clor,comp,domn,lino,losh,sbdm,sett,symb,txcn,txpr,txpt,txsh,txtr",
         "2,1,0,32800,備註,6460,1,0,1,0,26,2881,0,66,0,1000,0",
         R"({"_asyn":2,"_json":1,"_oxtp":"0",)",
         R"("clerk":"32800","clor":"備註","comp":"6460","domn":"1","lino":"0","losh":"1","sbdm":"0","sett":"26",)"
         R"("symb":"2881","txcn":"0","txpr":"66","txpt":"0","txsh":1000,"txtr":"0"})"},
        {"market_order_without_price",
         {"13", Command{account(), sdk_stock(), order(std::nullopt, PriceType::Market), 1}, "SetXBFTXOrd", "ICPXBF",
          true},
         R"({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"13"})",
         "_json,_oxtp,clerk,clor,comp,domn,lino,losh,sbdm,sett,symb,txcn,txpr,txpt,txsh,txtr",
         "1,0,32800,備註,6460,1,0,1,0,26,2881,0,null,10,1000,0",
         R"({"_json":1,"_oxtp":"0",)",
         R"("clerk":"32800","clor":"備註","comp":"6460","domn":"1","lino":"0","losh":"1","sbdm":"0","sett":"26",)"
         R"("symb":"2881","txcn":"0","txpr":null,"txpt":"10","txsh":1000,"txtr":"0"})"},
        {"batch_cancel_of_eleven",
         {"14", Command{account(), sdk_stock(), eleven, 1}, "BatXBFTXOrd", "ICPXBF", true},
         R"({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"14"})",
         "_json,_oxtp,clerk,comp,domn,lino,sbdm,sess,sett,"
         "txse1,txse10,txse11,txse2,txse3,txse4,txse5,txse6,txse7,txse8,txse9",
         "1,30,32800,6460,1,0,0,0,26,S1,S10,S11,S2,S3,S4,S5,S6,S7,S8,S9",
         R"({"_json":1,"_oxtp":"30",)",
         R"("clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sess":"0","sett":"26",)"
         R"("txse1":"S1","txse10":"S10","txse11":"S11","txse2":"S2","txse3":"S3","txse4":"S4","txse5":"S5",)"
         R"("txse6":"S6","txse7":"S7","txse8":"S8","txse9":"S9"})"},
        {"condition_order_text_with_quotes_and_commas",
         {"15", Command{std::nullopt, StockCommon::stock(), ConditionSet{"single", R"({"a":"x,y"})"}, 1},
          "AtxXBFTXORD", "LTWMARLEK", true},
         R"({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"15"})",
         "_json,domn,request,sbdm,webapi",
         R"(1,1,{"a":"x,y"},0,single)",
         R"({"_json":1,)",
         R"("domn":"1","request":"{\"a\":\"x,y\"}","sbdm":"0","webapi":"single"})"},
    };
}

TEST_F(SignedFrame, SignatureVerifiesWithTheCertificatePublicKey) {
    const Signer signer = signer_for(user_cert);
    for (const auto& c : signed_cases()) {
        SCOPED_TRACE(c.name);
        const auto text = frame_text(c.call, &signer);
        ASSERT_TRUE(text.has_value()) << text.error().display();

        // Header and body back to back, nothing between them.
        const std::string header = c.header;
        // The body must start right after the header, with no separator, because the rest of the
        // text is parsed as JSON as it stands.
        ASSERT_EQ(text->substr(0, header.size()), header);
        const auto body = nlohmann::json::parse(text->substr(header.size()));

        const std::string sign = body.at("_sign").get<std::string>();
        EXPECT_EQ(*text, header + c.body_before + R"("_sigf":")" + c.sigf + R"(","_sign":")" + sign +
                             R"(","_sigs":"9876543210",)" + c.body_after);

        // The signature covers the values in "_sigf" order, and nothing else.
        const std::string values = values_in_sigf_order(body);
        EXPECT_EQ(values, c.values);
        EXPECT_TRUE(verifies(public_key.get(), values, sign)) << values;
        // One extra comma must fail verification. This shows the signature covers exactly the
        // joined values.
        EXPECT_FALSE(verifies(public_key.get(), values + ",", sign));
        // 256 signature bytes make 86 Base64 groups, and 86 × 4 = 344 characters.
        EXPECT_EQ(sign.size(), 344u);  // 2048-bit key
        // Signing is deterministic: the same body gives the same frame.
        EXPECT_EQ(frame_text(c.call, &signer), text);
    }
}

TEST_F(SignedFrame, SignerSharesTheCertificateAndCarriesItsSerial) {
    auto held = user_cert;
    const Signer signer = signer_for(held);
    // The serial is the one written into the certificate in SetUpTestSuite.
    EXPECT_EQ(signer.serial, "9876543210");
    held.reset();  // the connector may drop its handle at a new login
    // sign() signs the given text directly, with no key list or joining.
    const auto signature = signer.sign("A123456789");
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(verifies(public_key.get(), "A123456789", *signature));
}

TEST(SignerFor, NoCertificateFailsEverySignature) {
    // Building a signer from nullptr itself succeeds. The failure shows only when frame_text needs
    // a signature.
    const Signer signer = signer_for(nullptr);
    const MethodCall call{"1", Command{std::nullopt, StockCommon::stock(), ConditionSet{"single", "{}"}, 1},
                          "AtxXBFTXORD", "LTWMARLEK", true};
    const auto text = frame_text(call, &signer);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().display(), "signature operation failed");
}

}  // namespace
