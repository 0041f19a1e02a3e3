// The session against the simulated trading server: construction, both
// logins, logout, the realtime-token exchange, event recovery and the events
// the user hears; and no secret in any log file or on standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestal/push.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/kestal_sdk/stock_order.hpp"
#include "kestal/kestal_sdk/stock_query.hpp"
#include "kestal/ws_connector.hpp"
#include "foundation/logger.hpp"
#include "kestal/settings.hpp"
#include "sim_server.hpp"
#include "tls_test_servers.hpp"

namespace {

namespace fs = std::filesystem;
namespace kestal = sdk_core::kestal;
namespace transport = sdk_core::transport;
using kestal::CallbackMessage;
using kestal::KestalSdk;
using kestal::SdkError;
using Json = nlohmann::json;

// make_cert passes this as the personal id, and phase 2 of the login signs it.
constexpr const char* kId = "A123456789";
// Distinctive enough that the log search at the end of this file cannot match it by chance.
constexpr const char* kPassword = "Pw-Secret-9f3a";

// Errors are compared by their display text throughout.
std::string text_of(const kestal::Error& e) { return e.display(); }

// A temporary working directory for the duration of a scope.
class TempCwd {
public:
    // mkdtemp fills in the X's of the writable array and creates the directory. The old working
    // directory is saved before the switch so the destructor can return to it.
    TempCwd() {
        char tmpl[] = "/tmp/kv_session_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    // Uses the error_code overloads so the destructor never throws. It returns to the old
    // directory before removing the temporary one, so the process is not left in a deleted
    // directory.
    ~TempCwd() {
        std::error_code ignored;
        fs::current_path(old_, ignored);
        fs::remove_all(dir_, ignored);
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_, old_;
};

// All tests of the suite share one simulated server. Each test starts by resetting it, so the
// frame counts a test checks cover only its own requests.
class Session : public ::testing::Test {
protected:
    // Created once for the suite and deleted in TearDownTestSuite, so it outlives every test's
    // SDK.
    static void SetUpTestSuite() { server_ = new kv_test::SimServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        srv().must({{"cmd", "reset"}});
        srv().trust_ca();
    }
    // Destroys the SDK at the end of each test, before the next test's reset.
    void TearDown() override { sdk_.reset(); }

    static kv_test::SimServer& srv() { return *server_; }

    // Each call makes a new event channel: events_ takes the receiver and the SDK the sender, and
    // assigning sdk_ destroys any earlier SDK. A creation failure throws, because the function
    // must return a reference and so cannot use ASSERT.
    KestalSdk& make_sdk(KestalSdk::Options options = {}) {
        auto [tx, rx] = transport::unbounded_channel<CallbackMessage>();
        events_ = std::move(rx);
        auto sdk = KestalSdk::create(srv().url(), "1.3.1", std::move(tx), options);
        if (!sdk) throw std::runtime_error("create failed: " + sdk.error().display());
        sdk_ = std::move(*sdk);
        return *sdk_;
    }

    // A user certificate made by the server's test CA; returns its path.
    std::string make_cert(Json extra = Json::object()) {
        Json cmd = {{"cmd", "make_user_cert"}, {"personal_id", kId}};
        cmd.update(extra);
        auto made = srv().must(cmd);
        serial_ = made["serial"].get<std::string>();
        return cert_path_ = made["path"].get<std::string>();
    }

    // The next reported event as (code, text); none within the wait.
    std::optional<std::pair<std::string, std::string>> next_event(std::chrono::milliseconds wait =
                                                                      std::chrono::seconds(10)) {
        // recv_for returns no value on time-out, and std::get throws if the message is not an
        // event. The code and display text come back together so that a mismatch can print the
        // text.
        auto m = events_.recv_for(wait);
        if (!m) return std::nullopt;
        const auto& e = std::get<CallbackMessage::kEventKind>(m->payload);
        return std::pair{e.code(), e.display()};
    }
    // An ASSERT inside a void helper returns from the helper only, so the codes after a missing
    // event are not checked.
    void expect_events(const std::vector<std::string>& codes) {
        for (const auto& code : codes) {
            auto e = next_event();
            ASSERT_TRUE(e.has_value()) << "no event, expected " << code;
            EXPECT_EQ(e->first, code) << e->second;
        }
    }

    // Request bodies the server received for an operation, in order.
    std::vector<Json> bodies(const std::string& oprn) {
        // Only the body of each recorded frame is returned; tests that need the headers read them
        // directly.
        std::vector<Json> out;
        const Json reply = srv().must({{"cmd", "frames"}, {"oprn", oprn}});
        for (const auto& f : reply["frames"]) out.push_back(f["body"]);
        return out;
    }

    // The action's own keys are kept, and "cmd" and "oprn" are set over them. Successive scripts
    // for one operation answer its successive requests, which the two-phase login cases rely on.
    void script(const std::string& oprn, Json action = Json::object()) {
        action["cmd"] = "script";
        action["oprn"] = oprn;
        srv().must(action);
    }

    // Always uses the path of the certificate made last by make_cert.
    kestal::Result<std::vector<kestal::models::CoreAccount>> login(std::optional<std::string> cert_pass = {}) {
        return sdk_->login(kId, kPassword, cert_path_, cert_pass);
    }

    static kv_test::SimServer* server_;
    transport::Receiver<CallbackMessage> events_;
    std::unique_ptr<KestalSdk> sdk_;
    std::string cert_path_, serial_;
};

kv_test::SimServer* Session::server_ = nullptr;

TEST(SessionCreate, UrlErrorsAndUnreachableServer) {
    // Binding port 0 gets a free port from the system. The acceptor closes when the lambda
    // returns, so a connect to that port is refused.
    const auto closed_port = [] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        return a.local_endpoint().port();
    }();
    const struct {
        std::string url;
        std::string text;  // the whole display text; empty: any connect failure
    } cases[] = {
        {"example", "ConfigUrl error, relative URL without a base"},
        {"wss://host.example:65536/TASP/XCPXWS", "ConfigUrl error, invalid port number"},
        {"wss://[::1/TASP", "ConfigUrl error, invalid IPv6 address"},
        {"wss://trading host/TASP", "ConfigUrl error, invalid domain character"},
        {"wss://127.0.0.1:" + std::to_string(closed_port) + "/TASP/XCPXWS", ""},
    };
    // Each case gets its own channel, so the check below sees only this attempt's sender.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto [tx, rx] = transport::unbounded_channel<CallbackMessage>();
        auto sdk = KestalSdk::create(c.url, "1.3.1", std::move(tx));
        ASSERT_FALSE(sdk.has_value());
        if (!c.text.empty()) {
            EXPECT_EQ(sdk.error().display(), c.text);
        } else {
            // For the unreachable server only the category is checked: any failure that is not a
            // URL error.
            EXPECT_FALSE(sdk.error().display().starts_with("ConfigUrl error")) << sdk.error().display();
        }
        // Nothing was left running: no listener holds the event channel.
        auto m = rx.recv_for(std::chrono::seconds(5));
        // recv_for ends with Disconnected once every sender is gone, which shows the failed create
        // kept none alive; the 5-second wait is only an upper bound.
        ASSERT_FALSE(m.has_value());
        EXPECT_EQ(m.error(), transport::RecvError::Disconnected);
    }
}

TEST_F(Session, PasswordLoginSendsBothPhasesAndOpensTheSession) {
    auto& sdk = make_sdk();
    // One event arrives on creation, before any login.
    expect_events({"100"});
    EXPECT_EQ(text_of(sdk.ensure_logged_in().error()), "Not Login Error");
    make_cert();

    auto accounts = login();  // no certificate password: the identifier opens the file
    ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
    const std::vector<kestal::models::CoreAccount> expected{{"6460", "1234567", "stock", "測試帳戶甲"},
                                                             {"6461", "7654321", "stock", "測試帳戶乙"}};
    EXPECT_EQ(*accounts, expected);
    expect_events({"200"});

    // Both phases use the same operation name, so the frames come back in sending order; neither
    // header has an interface key.
    const auto frames = srv().must({{"cmd", "frames"}, {"oprn", "AthMFAAUTHN"}})["frames"];
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) EXPECT_FALSE(f["header"].contains("_intf")) << f["header"];
    EXPECT_EQ(frames[0]["body"], (Json{{"domn", 0}, {"mode", 0}, {"auca", 0}, {"ptid", kId}, {"auno", 0},
                                       {"auin", kPassword}, {"_clid", "Tarvo_Py_API,1.3.1"}, {"clerk", "32800"},
                                       {"_json", 1}}));
    // The signature changes with each certificate, so it is checked on its own: it is removed from
    // the body and then verified by the server against the certificate and the ID. "ause" must be
    // the serial of the certificate made above.
    Json second = frames[1]["body"];
    const std::string signature = second.value("auth", "");
    second.erase("auth");
    EXPECT_EQ(second, (Json{{"domn", 0}, {"mode", 0}, {"auca", 100}, {"ptid", kId}, {"auno", 0}, {"auin", kId},
                            {"clerk", "32800"}, {"ause", serial_}, {"_json", 1}}));
    EXPECT_TRUE(srv().must({{"cmd", "verify_signature"}, {"path", cert_path_}, {"data", kId},
                            {"signature_b64", signature}})["valid"]
                    .get<bool>());

    // After login the stock and futures common parts share the clerk and differ only in domain,
    // "1" and "2".
    EXPECT_TRUE(sdk.ensure_logged_in().has_value());
    ASSERT_TRUE(sdk.require_session().has_value());
    EXPECT_EQ(sdk.require_session()->get().ptid, kId);
    EXPECT_EQ(sdk.stock_common().clerk, "32800");
    EXPECT_EQ(sdk.futopt_common().clerk, "32800");
    EXPECT_EQ(sdk.stock_common().domain, "1");
    EXPECT_EQ(sdk.futopt_common().domain, "2");
    // The connector holds the same certificate the SDK loaded.
    EXPECT_EQ(sdk.connector()->connector.cert(), sdk.cert());
}

TEST_F(Session, LoginNoticeIsAnEventAndAStandardOutputLine) {
    // The notice comes with phase 1, so even a login that then fails on the
    // certificate shows it.
    const struct {
        Json info;
        Json cert;
        std::string notice;
        std::string result;  // error text; empty for success
    } cases[] = {
        {{{"ptid", kId}, {"auec", "密碼將到期"}, {"auea", "請儘速變更"}}, Json::object(), "密碼將到期，請儘速變更", ""},
        {{{"ptid", kId}, {"auec", "密碼將到期"}},
         {{"not_before", "2020-01-01T00:00:00"}, {"not_after", "2021-01-01T00:00:00"}},
         "密碼將到期，",
         "Cert Expired"},
    };
    // One SDK serves both cases; each case makes its own certificate and scripts its own phase 1
    // reply.
    auto& sdk = make_sdk();
    expect_events({"100"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        make_cert(c.cert);
        // The notice joins "auec" and "auea" with a full-width comma. In the second case "auea" is
        // missing, so the notice ends with the comma.
        script("AthMFAAUTHN", {{"records", {{"XPSAUTHN", c.info}}}});
        // Standard output is captured only around the login, and the notice must end a line.
        testing::internal::CaptureStdout();
        auto r = login();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.notice + "\n"), std::string::npos) << out;
        // Empty text stands for success, matching the cases' result field.
        EXPECT_EQ(r ? std::string() : r.error().display(), c.result);
        auto e = next_event();
        ASSERT_TRUE(e.has_value());
        // The notice event comes first, before the event of a successful login.
        EXPECT_EQ(*e, (std::pair<std::string, std::string>{"201", c.notice}));
        if (c.result.empty()) expect_events({"200"});
    }
    (void)sdk;
}

TEST_F(Session, RefusedCertificatesStopAfterPhaseOne) {
    const struct {
        const char* name;
        Json cert;
        std::string text;
    } cases[] = {
        {"expired", {{"not_before", "2020-01-01T00:00:00"}, {"not_after", "2021-01-01T00:00:00"}}, "Cert Expired"},
        {"another subject", {{"subject_cn", "B987654321"}}, "Cert Subject and ID error"},
    };
    auto& sdk = make_sdk();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case, so the phase 1 count below covers only this case.
        srv().must({{"cmd", "reset"}});
        make_cert(c.cert);
        auto r = login();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), c.text);
        // At most one body, so phase 2 is never sent for a refused certificate.
        EXPECT_LE(bodies("AthMFAAUTHN").size(), 1u);
        EXPECT_FALSE(sdk.logged_in());
    }
    // Expiry and subject are checked after the server has seen phase 1.
    srv().must({{"cmd", "reset"}});
    make_cert({{"subject_cn", "B987654321"}});
    ASSERT_FALSE(login().has_value());
    EXPECT_EQ(bodies("AthMFAAUTHN").size(), 1u);
}

TEST_F(Session, LoginFailuresAndTheAccountsOfPhaseTwo) {
    // Both accounts in this phase 2 reply are of the kind the last case below calls dropped, so
    // the reply leaves none.
    const Json dropped = Json::array({{{"comp", 6460}, {"ptid", "1"}, {"domn", 1}, {"mode", 10000}, {"chst_25", 0},
                                       {"name", "x"}},
                                      {{"comp", 6460}, {"ptid", "2"}, {"domn", 1}, {"mode", 0}, {"name", "y"}}});
    const struct {
        const char* name;
        Json phase1, phase2;  // script actions
        std::string text;
        bool logged_in;
    } cases[] = {
        {"phase 1 refused", {{"status", {{"code", 1}, {"cause", "密碼錯誤"}}}}, nullptr, "Login Error, 密碼錯誤", false},
        {"phase 1 not a login reply", {{"default_records", false}}, nullptr, "Login Error", false},
        {"phase 2 refused", Json::object(), {{"status", {{"code", 2}, {"cause", "憑證錯誤"}}}},
         "Login Error, 憑證錯誤", false},
        {"phase 2 without accounts", Json::object(),
         {{"default_records", false}, {"records", {{"XPSAUTHN", {{"ptid", kId}}}}}}, "查無資料", true},
        {"phase 2 with dropped accounts only", Json::object(),
         {{"records", {{"XPPPARTYS", {{"XPPPARTYS", dropped}}}}}},
         "無簽署完成API使用風險暨聲明書帳號，請與營業員聯絡", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        srv().must({{"cmd", "reset"}});
        // A fresh SDK per case, so logged_in reflects this case alone.
        auto& sdk = make_sdk();
        make_cert();
        script("AthMFAAUTHN", c.phase1);
        if (!c.phase2.is_null()) script("AthMFAAUTHN", c.phase2);
        auto r = login();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), c.text);
        // The two cases whose phase 2 yields no usable account leave the session logged in, even
        // though login reports the error.
        EXPECT_EQ(sdk.logged_in(), c.logged_in);
        EXPECT_EQ(bodies("AthMFAAUTHN").size(), c.phase2.is_null() ? 1u : 2u);
    }
}

TEST_F(Session, FailedSecondPhaseMakesTheNextDisconnectALoginFailure) {
    make_sdk();
    expect_events({"100"});
    make_cert();
    // The empty script lets phase 1 get the default reply; the second script refuses phase 2.
    script("AthMFAAUTHN");
    script("AthMFAAUTHN", {{"status", {{"code", 2}, {"cause", "x"}}}});
    ASSERT_FALSE(login().has_value());
    // The server closes the connection after the failed phase 2, and the next event must carry
    // code 303.
    srv().must({{"cmd", "drop"}});
    expect_events({"303"});
}

TEST_F(Session, DmaLogin) {
    const struct {
        const char* name;
        std::optional<std::string> settings;  // the file's content; none: no file
        std::string text;                     // error text; empty: success
    } cases[] = {
        {"no settings file", std::nullopt, "The DMA settint file location my be wrong ./dma_setting.json"},
        {"empty settings file", "", "parse error"},
        {"object", "{}", ""},
        {"array", "[]", ""},
        {"number", "0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        srv().must({{"cmd", "reset"}});
        // A fresh working directory per case: the settings file is looked up there, and the
        // destructor removes it at the end of the iteration.
        TempCwd cwd;
        // The temporary stream writes and closes the file before dma_login reads it.
        if (c.settings) std::ofstream("dma_setting.json") << *c.settings;
        auto& sdk = make_sdk();
        auto r = sdk.dma_login(kId, kPassword);
        const auto sent = bodies("AthPWDAUTHN");
        // A settings failure must stop the login before anything is sent.
        if (!c.text.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_NE(r.error().display().find(c.text), std::string::npos) << r.error().display();
            EXPECT_TRUE(sent.empty());
            EXPECT_FALSE(sdk.logged_in());
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(r->size(), 2u);
        ASSERT_EQ(sent.size(), 1u);
        // The DMA body carries clerk "32801", and after this login both common parts take that
        // clerk.
        EXPECT_EQ(sent[0], (Json{{"ptid", kId}, {"auno", 0}, {"auin", kPassword}, {"clerk", "32801"},
                                 {"_clid", "Tarvo_Py_API,1.3.1"}, {"_json", 1}}));
        EXPECT_TRUE(sdk.logged_in());
        EXPECT_EQ(sdk.stock_common().clerk, "32801");
        EXPECT_EQ(sdk.futopt_common().clerk, "32801");
    }
}

TEST_F(Session, DmaLoginDropsTheCertificateOfAnEarlierLogin) {
    TempCwd cwd;
    std::ofstream("dma_setting.json") << "{}";
    auto& sdk = make_sdk();
    make_cert();
    ASSERT_TRUE(login().has_value());
    // The certificate login leaves its certificate on the connector.
    ASSERT_NE(sdk.connector()->connector.cert(), nullptr);
    // A different ID from the certificate's.
    ASSERT_TRUE(sdk.dma_login("B111111111", "pw").has_value());
    EXPECT_EQ(sdk.cert(), nullptr);
    EXPECT_EQ(sdk.connector()->connector.cert(), nullptr);
    // The clerk follows the later DMA login.
    EXPECT_EQ(sdk.stock_common().clerk, "32801");
}

TEST_F(Session, FailedDmaLoginLeavesThePasswordSessionSigning) {
    namespace m = kestal::models;
    const struct {
        const char* name;
        Json reply;  // script action for "AthPWDAUTHN"
        std::string text;
    } cases[] = {
        {"refused", {{"status", {{"code", 1}, {"cause", "密碼錯誤"}}}}, "Login Error, 密碼錯誤"},
        {"reply without a session", {{"default_records", false}}, "Login Error"},
    };
    // One working directory and settings file serve every case, while the server and SDK are
    // renewed per case.
    TempCwd cwd;
    std::ofstream("dma_setting.json") << "{}";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        srv().must({{"cmd", "reset"}});
        auto& sdk = make_sdk();
        make_cert();
        ASSERT_TRUE(login().has_value());
        // The scripted reply answers only the DMA login request that follows.
        script("AthPWDAUTHN", c.reply);
        auto refused = sdk.dma_login("B111111111", "pw");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().display(), c.text);
        // The refused DMA login leaves the certificate session as it was: logged in and with its
        // clerk.
        EXPECT_TRUE(sdk.logged_in());
        EXPECT_EQ(sdk.stock_common().clerk, "32800");

        const m::CoreAccount account{"6460", "1234567", "stock", "測試帳戶甲"};
        // This order shows the session still signs with the certificate, because its body must
        // carry the serial as "_sigs" together with the signature fields.
        auto sent = kestal::stock::order::place_order(
            sdk, account,
            m::StockOrder::make(m::BSAction::Buy, "2330", "580", 1000, m::MarketType::Common, m::PriceType::Limit,
                                m::TimeInForce::ROD, m::OrderType::Stock, std::nullopt),
            false);
        ASSERT_TRUE(sent.has_value()) << sent.error().display();
        // The reply is awaited so that the server has recorded the frame before bodies() reads it.
        ASSERT_TRUE(kestal::wait_reply(*sent, std::chrono::seconds(10)).has_value());
        const auto orders = bodies("SetXBFTXOrd");
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0].value("_sigs", ""), serial_);
        EXPECT_TRUE(orders[0].contains("_sigf") && orders[0].contains("_sign")) << orders[0].dump();
        EXPECT_EQ(orders[0].value("clerk", ""), "32800");
    }
}

TEST_F(Session, UnreadableSettingsPathFailsTheDmaLoginAndNothingElse) {
    TempCwd cwd;
    // A directory under the settings file's name exists but cannot be read as a file.
    fs::create_directory("dma_setting.json");
    auto& sdk = make_sdk();
    auto r = sdk.dma_login(kId, kPassword);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Cert file read error");
    EXPECT_TRUE(bodies("AthPWDAUTHN").empty());
    EXPECT_FALSE(sdk.logged_in());

    // The same object logs in once the folder is a settings file.
    fs::remove("dma_setting.json");
    std::ofstream("dma_setting.json") << "{}";
    // The earlier failure left nothing behind that stops a second attempt on the same SDK.
    auto again = sdk.dma_login(kId, kPassword);
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_TRUE(sdk.logged_in());
}

TEST_F(Session, LogoutThenLoginAgain) {
    auto& sdk = make_sdk();
    expect_events({"100"});
    make_cert();
    ASSERT_TRUE(login().has_value());
    expect_events({"200"});

    EXPECT_TRUE(sdk.logout());
    // Right after logout: no session, no certificate anywhere.
    EXPECT_EQ(text_of(sdk.ensure_logged_in().error()), "Not Login Error");
    EXPECT_EQ(text_of(sdk.require_session().error()), "Not Login Error");
    EXPECT_EQ(text_of(sdk.recover_event_data().error()), "Not Login Error");
    EXPECT_EQ(sdk.cert(), nullptr);
    EXPECT_EQ(sdk.connector()->connector.cert(), nullptr);
    // The clerk of the common part outlives the logout.
    EXPECT_EQ(sdk.stock_common().clerk, "32800");
    expect_events({"302"});

    // A login at once after the logout opens a new connection.
    ASSERT_TRUE(login().has_value());
    expect_events({"100", "200"});
    EXPECT_TRUE(sdk.logged_in());
    EXPECT_EQ(srv().must({{"cmd", "connections"}})["connections"].size(), 2u);
    // The old connection's "disconnect" has been handled; the new session stays.
    EXPECT_FALSE(next_event(std::chrono::milliseconds(200)).has_value());
    EXPECT_TRUE(sdk.logged_in());
}

TEST_F(Session, LogoutWithoutLoginStillDisconnects) {
    auto& sdk = make_sdk();
    expect_events({"100"});
    // logout reports true and disconnects even when there is no session.
    EXPECT_TRUE(sdk.logout());
    expect_events({"302"});
    EXPECT_FALSE(sdk.connector()->connector.connected());
}

// A query whose reply never comes holds the SDK lock (here a mutex around
// each call, as the Python layer keeps it) and the connector lock for the
// whole call time-out, while the server goes on answering pings. A logout
// from another thread starts before it asks for the SDK lock: it refuses new
// calls and closes the connection, and the query ends with the connection,
// with the closed-connection failure; a call queued behind it is refused.
TEST_F(Session, LogoutEndsAQueryWhoseReplyNeverComes) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        Json reply;
    };
    const Case cases[] = {
        {"no reply", {{"silent", true}}},
        // Not a reply header: the frame matches no call.
        {"the request id as a JSON number", {{"raw", R"({"_requestID":%REQUEST_ID%,"Z":0,"_code":0}{})"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        srv().must({{"cmd", "reset"}});
        auto& sdk = make_sdk();
        make_cert();
        auto accounts = login();
        ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
        expect_events({"100", "200"});
        script("GetXBFTXOrd", c.reply);

        // Both calls take this mutex for their whole duration, standing in for the SDK lock.
        std::mutex sdk_lock;
        auto query = [&] {
            std::lock_guard lock(sdk_lock);
            return kestal::stock::order_result::get_order_results(sdk, accounts->front());
        };
        // The future type std::async returns for query, so both futures can be declared before the
        // guard below.
        decltype(std::async(query)) stuck, queued;
        std::future<bool> logout;
        // Declared after the calls, so gone before them when an assertion fails.
        kv_test::CloseIfWaiting unblock(srv(), [&] {
            return stuck.valid() && stuck.wait_for(0s) != std::future_status::ready;
        });
        // The first query takes the lock and sends its request; the reply script keeps it waiting.
        stuck = std::async(std::launch::async, query);
        // Waits until the server has the request, so the first query holds the lock before the
        // second starts.
        srv().must({{"cmd", "wait"}, {"what", "frames"}, {"oprn", "GetXBFTXOrd"}, {"timeout", 5}});
        // For the raw reply, the test also waits until the server has sent that frame, so the
        // unmatched frame is already out before the logout begins.
        if (c.reply.contains("raw"))
            srv().must({{"cmd", "wait"}, {"what", "sent"}, {"kind", "reply"}, {"oprn", "GetXBFTXOrd"}, {"timeout", 5}});
        // This query blocks on the lock behind the first.
        queued = std::async(std::launch::async, query);
        logout = std::async(std::launch::async, [&] {
            // start_logout runs without the lock. finish_logout can take the lock only after the
            // first query ends, which happens when the connection closes.
            auto closed = sdk.start_logout();
            std::lock_guard lock(sdk_lock);
            return sdk.finish_logout();
        });

        // The logout must finish within 5 seconds; a logout that waited out the query's time-out
        // would miss this bound.
        ASSERT_EQ(logout.wait_for(5s), std::future_status::ready) << "logout waited for the query";
        EXPECT_TRUE(logout.get());
        auto ended = stuck.get();
        ASSERT_FALSE(ended.has_value());
        EXPECT_EQ(text_of(ended.error()), "Unable to make method calls because underlying connection is closed");
        // Before the logout's turn it is refused; after it, the session is gone.
        auto after = queued.get();
        ASSERT_FALSE(after.has_value());
        EXPECT_TRUE(text_of(after.error()) == "Unable to make method calls because underlying connection is closed" ||
                    text_of(after.error()) == "Not Login Error")
            << text_of(after.error());
        // Only the first query's request reached the server.
        EXPECT_EQ(srv().must({{"cmd", "frames"}, {"oprn", "GetXBFTXOrd"}})["frames"].size(), 1u)
            << "no call went out while the calls were closed";
        expect_events({"302"});
        EXPECT_FALSE(sdk.connector()->connector.connected());
        // After finish_logout the calls are no longer closed, although the connection is.
        EXPECT_FALSE(sdk.calls()->calls_closed());
    }
}

// An order the server answers after the logout's Close has reached it, but
// before it acts on that Close (the reply is held back until then), gets the
// server's answer, not the closed-connection failure: the order is live at
// the broker. The logout, from another thread while the order waits (orders
// wait without a lock), returns once the connection is closed.
TEST_F(Session, AnOrderAnsweredBeforeTheServerSawTheLogoutGetsItsAnswer) {
    using namespace std::chrono_literals;
    namespace m = kestal::models;
    KestalSdk::Options options;
    // The test answers at once; the bound is for a server that never does.
    options.timings.closing = 60s;
    auto& sdk = make_sdk(options);
    make_cert();
    auto accounts = login();
    ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
    expect_events({"100", "200"});
    // The server holds its reply to the order until it is told to release it.
    script("SetXBFTXOrd", {{"hold", true}});

    // place_order returns once the order is sent, without waiting for its reply.
    auto sent = kestal::stock::order::place_order(
        sdk, accounts->front(),
        m::StockOrder::make(m::BSAction::Buy, "2330", "580", 1000, m::MarketType::Common, m::PriceType::Limit,
                            m::TimeInForce::ROD, m::OrderType::Stock, std::nullopt),
        false);
    ASSERT_TRUE(sent.has_value()) << sent.error().display();
    // Waits until the server has the held reply ready, so the logout below starts while the order
    // is still waiting.
    srv().must({{"cmd", "wait"}, {"what", "sent"}, {"kind", "held"}, {"oprn", "SetXBFTXOrd"}, {"timeout", 5}});
    auto logout = std::async(std::launch::async, [&] { return sdk.logout(); });
    // Waits until the logout's Close has reached the server; only then is the held reply released,
    // so it goes out after the Close.
    srv().must({{"cmd", "wait"}, {"what", "frames"}, {"kind", "close"}, {"timeout", 10}});
    // Exactly one reply was held.
    EXPECT_EQ(srv().must({{"cmd", "release"}})["released"], 1);

    // The reply is read from the handle after the logout began. It must be the server's answer,
    // which is parsed below as an order.
    auto reply = kestal::wait_raw_reply(*sent, 10s);
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    auto order = kestal::stock::order::order_reply(*reply);
    ASSERT_TRUE(order.has_value()) << order.error().display();
    EXPECT_EQ(order->stock_no, "2330");
    ASSERT_EQ(logout.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(logout.get());
    expect_events({"302"});
    EXPECT_FALSE(sdk.connector()->connector.connected());
    // The order was sent only once.
    EXPECT_EQ(bodies("SetXBFTXOrd").size(), 1u);
}

TEST_F(Session, EventRecovery) {
    auto& sdk = make_sdk();
    make_cert();
    // Before login the call fails without sending anything.
    EXPECT_EQ(text_of(sdk.recover_event_data().error()), "Not Login Error");
    EXPECT_TRUE(bodies("XCPRecover").empty());

    ASSERT_TRUE(login().has_value());
    ASSERT_TRUE(sdk.recover_event_data().has_value());
    const auto sent = bodies("XCPRecover");
    ASSERT_EQ(sent.size(), 1u);
    // The recovery body holds only the fields of the stock common part.
    EXPECT_EQ(sent[0], (Json{{"domn", "1"}, {"sbdm", "0"}, {"clerk", "32800"}, {"_json", 1}}));

    // A refused request is reported, not taken for success.
    script("XCPRecover", {{"status", {{"code", 9}, {"cause", "無法回補"}}}});
    auto refused = sdk.recover_event_data();
    ASSERT_FALSE(refused.has_value());
    // The server's cause alone is the error text.
    EXPECT_EQ(refused.error().display(), "無法回補");
}

// The realtime-token exchange, through a CONNECT proxy named by HTTPS_PROXY,
// to a local TLS server that holds a certificate for the market-data host.
class TokenExchange : public Session {
protected:
    // The base SetUp resets the simulated server first. The token server and the proxy run on io_,
    // which is served by a thread of its own.
    void SetUp() override {
        Session::SetUp();
        ASSERT_TRUE(kv_test::pki().ok) << "could not make test certificates with openssl";
        token_server_ = std::make_unique<kv_test::TokenServer>(io_, kv_test::pki().cert, kv_test::pki().key);
        proxy_ = std::make_unique<kv_test::ConnectProxy>(io_);
        // Every CONNECT the proxy gets is tunnelled to the local token server, whatever host it
        // names.
        proxy_->route_all_to(token_server_->port());
        thread_ = std::thread([this] { io_.run(); });
    }
    // The SDK goes first. Then the work guard is released, io_ is stopped and the thread is
    // joined, which must happen before thread_ is destroyed.
    void TearDown() override {
        Session::TearDown();
        work_.reset();
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }
    // After the trading connection is up: trust the token server's root and
    // go through the proxy.
    void use_proxy() {
        ::setenv("SSL_CERT_FILE", kv_test::pki().ca.c_str(), 1);
        ::setenv("HTTPS_PROXY", proxy_->url().c_str(), 1);
    }

    kv_test::EnvGuard env_;
    boost::asio::io_context io_;
    // Keeps io_.run() from returning while there is no work; it is optional so that TearDown can
    // release it.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        io_.get_executor()};
    std::unique_ptr<kv_test::TokenServer> token_server_;
    std::unique_ptr<kv_test::ConnectProxy> proxy_;
    std::thread thread_;
};

TEST_F(TokenExchange, CredentialForToken) {
    auto& sdk = make_sdk();
    use_proxy();
    // The market-data reply for the single request below.
    token_server_->reply({200, R"({"token":"tok-Secret-77c1"})"});

    auto token = sdk.exchange_realtime_token();
    ASSERT_TRUE(token.has_value()) << token.error().display();
    EXPECT_EQ(*token, "tok-Secret-77c1");

    const auto sent = bodies("Ath3rdAUTHN");
    ASSERT_EQ(sent.size(), 1u);
    // The body that asks the trading server for the credential.
    EXPECT_EQ(sent[0], (Json{{"auau", "TARVO"}, {"_json", 1}}));
    const auto seen = token_server_->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/marketdata/v1.0/kestal/auth/sdk-token");
    // The SDK forwards the credential from the trading server's default reply as "payload".
    EXPECT_EQ(seen[0].body, R"({"payload":"sim-realtime-credential"})");
    const auto connects = proxy_->requests();
    ASSERT_EQ(connects.size(), 1u);
    // The SDK reaches the market-data host only through the proxy, on port 443.
    EXPECT_EQ(connects[0],
              "CONNECT " + std::string(kestal::settings::marketdata_rest_host()) + ":443 HTTP/1.1");
}

TEST_F(TokenExchange, Failures) {
    const struct {
        const char* name;
        Json script;          // the Ath3rdAUTHN reply action; null: logged out first
        kv_test::Reply http;  // the market-data reply
        std::string text;     // the start of the error text
    } cases[] = {
        {"closed connection", nullptr, {200, R"({"token":"t"})"},
         "Login Error, Unable to make method calls because underlying connection is closed"},
        {"refused credential", {{"status", {{"code", 5}, {"cause", "無權限"}}}}, {200, "{}"}, "Login Error, 無權限"},
        {"no credential", {{"default_records", false}}, {200, "{}"}, "Realtime Token error, "},
        {"401 from the market-data service", Json::object(), {401, "{}"}, "Realtime Token error, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("SSL_CERT_FILE", srv().ca_file().c_str(), 1);
        ::unsetenv("HTTPS_PROXY");
        auto& sdk = make_sdk();
        use_proxy();
        // Logging out first makes the trading call fail on the closed connection; the other cases
        // script its reply instead.
        if (c.script.is_null()) sdk.logout();
        else script("Ath3rdAUTHN", c.script);
        token_server_->reply(c.http);
        auto r = sdk.exchange_realtime_token();
        ASSERT_FALSE(r.has_value());
        // Only the start of the text is checked, because some texts end with detail from the
        // failure.
        EXPECT_TRUE(r.error().display().starts_with(c.text)) << r.error().display();
    }
}

// ---------------------------------------------------------------------------
// No secret in the log files or on standard output.

std::string base64_decode(const std::string& line) {
    // Base64 turns every 4 characters into at most 3 bytes, so the line's size is enough room. A
    // line EVP_DecodeBlock rejects gives an empty string; padding comes back as zero bytes at the
    // end, which do not affect the search.
    std::string out(line.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size()));
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST_F(TokenExchange, NoSecretReachesALogFileOrStandardOutput) {
    // These differ from kPassword and from each other, so a hit names one secret.
    const std::string credential = "cred-Secret-5b2e";
    const std::string token = "tok-Secret-77c1";
    const std::string cert_password = "CertPw-Secret-31d0";
    // A password-protected certificate adds its password to the secrets searched for.
    make_cert({{"password", cert_password}});
    // The credential the trading server hands out, which is also searched for in the logs.
    script("Ath3rdAUTHN", {{"records", {{"XPSAUTHN", {{"auth", credential}}}}}});
    token_server_->reply({200, R"({"token":")" + token + R"("})"});

    // Made after the token server and the script are set up. The child inherits this directory as
    // its working directory, so its log and output land here.
    TempCwd cwd;
    std::ofstream("dma_setting.json") << "{}";

    // The logger writes under ./log of the process, once per process: the
    // session runs in a fresh process of this test program (the child test
    // below), in the temporary directory, its standard output in a file.
    std::vector<std::string> env_items;
    // The child gets this process's environment plus the values below; KV_LOG_CHILD makes
    // SessionLogChild.Run run instead of skipping.
    for (char** e = environ; *e; ++e) env_items.emplace_back(*e);
    env_items.push_back("KV_LOG_CHILD=1");
    env_items.push_back("KV_LOG_CHILD_URL=" + srv().url());
    env_items.push_back("KV_LOG_CHILD_CERT=" + cert_path_);
    env_items.push_back("KV_LOG_CHILD_CERT_PASS=" + cert_password);
    env_items.push_back("KV_LOG_CHILD_SIM_CA=" + srv().ca_file());
    env_items.push_back("KV_LOG_CHILD_TOKEN_CA=" + kv_test::pki().ca.string());
    env_items.push_back("KV_LOG_CHILD_PROXY=" + proxy_->url());
    env_items.push_back("KV_LOG_CHILD_TOKEN=" + token);
    std::vector<char*> envp;
    for (auto& e : env_items) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Reading /proc/self/exe gives the path of this test program on Linux, and the filter runs
    // only the child test.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SessionLogChild.Run";
    std::vector<char*> argv{self.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to stdout.txt in the shared working directory, created or
    // truncated and readable only by the owner.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    int status = 0;
    // Waits for the child to exit before any file is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    std::ifstream child_out("stdout.txt");
    std::stringstream child_text;
    child_text << child_out.rdbuf();
    ASSERT_EQ(WEXITSTATUS(status), 0) << child_text.str().substr(0, 4000);
    // A skipped child would also exit with 0, so the count of passed tests proves it ran.
    ASSERT_NE(child_text.str().find("[  PASSED  ] 1 test"), std::string::npos) << "the child test did not run";

    // The secrets did travel: the server saw the password, the token server
    // the credential.
    ASSERT_EQ(bodies("AthPWDAUTHN").at(0).value("auin", ""), kPassword);
    ASSERT_EQ(token_server_->seen().at(0).body, R"({"payload":")" + credential + R"("})");

    std::vector<fs::path> files{cwd.dir() / "stdout.txt"};
    // directory_iterator throws if the child made no log directory.
    for (const auto& e : fs::directory_iterator(cwd.dir() / "log")) files.push_back(e.path());
    const auto has = [&](std::string_view stem) {
        for (const auto& f : files)
            if (f.filename().string().starts_with(stem)) return true;
        return false;
    };
    ASSERT_TRUE(has("program.log.") && has("client.log."));
    std::size_t lines = 0;
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            ++lines;
            // The program log holds Base64 lines: look at both forms.
            for (const std::string& text : {line, base64_decode(line)}) {
                for (const std::string& secret : {std::string(kPassword), credential, token, cert_password}) {
                    EXPECT_EQ(text.find(secret), std::string::npos) << file << ": " << text;
                }
            }
        }
    }
    // Keeps empty or nearly empty logs from passing the search.
    EXPECT_GT(lines, 10u);
}

// The session of the test above, run in its own process.
TEST(SessionLogChild, Run) {
    // Skipped in a normal run; only the spawned child has KV_LOG_CHILD set.
    if (std::getenv("KV_LOG_CHILD") == nullptr) GTEST_SKIP() << "run by NoSecretReachesALogFileOrStandardOutput";
    const auto env = [](const char* name) { return std::string(std::getenv(name)); };
    ::setenv("SSL_CERT_FILE", env("KV_LOG_CHILD_SIM_CA").c_str(), 1);
    ASSERT_TRUE(kestal::logger::setup_logger(3).has_value());  // every level, Trace included
    auto [tx, rx] = transport::unbounded_channel<CallbackMessage>();
    auto sdk = KestalSdk::create(env("KV_LOG_CHILD_URL"), "1.3.1", std::move(tx));
    ASSERT_TRUE(sdk.has_value());
    auto& s = **sdk;
    auto accounts = s.login(kId, kPassword, env("KV_LOG_CHILD_CERT"), env("KV_LOG_CHILD_CERT_PASS"));
    ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
    // Reads dma_setting.json from the working directory inherited from the parent.
    auto dma = s.dma_login(kId, kPassword);
    ASSERT_TRUE(dma.has_value()) << dma.error().display();
    ::setenv("SSL_CERT_FILE", env("KV_LOG_CHILD_TOKEN_CA").c_str(), 1);
    ::setenv("HTTPS_PROXY", env("KV_LOG_CHILD_PROXY").c_str(), 1);
    auto token = s.exchange_realtime_token();
    ASSERT_TRUE(token.has_value()) << token.error().display();
    ASSERT_TRUE(*token == env("KV_LOG_CHILD_TOKEN"));
    // Logs out so that the logout's logging is searched too.
    s.logout();
}

}  // namespace
