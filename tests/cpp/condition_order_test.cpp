// The conditional placements against the simulated trading server with the
// clock held: the day-trade parts dated by the exchange's day (UTC+8), the
// validity window by the UTC day, and the placement's timing line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestal/kestal_sdk/condition_order.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/push.hpp"
#include "kestal/types.hpp"
#include "log_capture.hpp"
#include "sim_server.hpp"

namespace {

namespace kestal = sdk_core::kestal;
namespace transport = sdk_core::transport;
namespace m = kestal::models;
namespace cond = kestal::condition;
using Json = nlohmann::json;
using std::nullopt;
using namespace std::chrono_literals;

// The personal id used both for the user certificate made once per suite and for every login, so
// each login presents the certificate made for that same id.
constexpr const char* kId = "A123456789";

// The stock account that every placement in this file is made for.
m::CoreAccount account() { return {"6460", "1234567", "stock", "測試帳戶甲"}; }
// The same buy of 2000 at limit "12.5" for every placement, so only the clock and the dates differ
// between calls.
m::ConditionOrder order() {
    return {m::BSAction::Buy, "2330", "12.5", 2000, m::ConditionMarketType::Common, m::ConditionPriceType::Limit,
            m::TimeInForce::ROD, m::ConditionOrderType::Stock};
}
// One reference condition on the bid price of 2330 at or above the given value, which is passed as
// text.
m::Condition bid_at(std::string value) {
    return {m::TradingType::Reference, "2330", m::TriggerContent::BidPrice, std::move(value),
            m::Operator::GreaterThanOrEqual};
}

// One simulated server serves the whole suite; each test resets it, logs in again, and may hold
// the SDK clock with clock_at until TearDown undoes it.
class ConditionPlacements : public ::testing::Test {
protected:
    // The server and the user certificate are made once here; the certificate's path is reused by
    // each test's login.
    static void SetUpTestSuite() {
        server_ = new kv_test::SimServer();
        server_->trust_ca();
        cert_path_ = server_->must({{"cmd", "make_user_cert"}, {"personal_id", kId}})["path"].get<std::string>();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // Each test starts from a reset server and trusts its CA again before the SDK is created
        // and logs in.
        server_->must({{"cmd", "reset"}});
        server_->trust_ca();
        // The sender goes to the SDK and the receiver is kept in events_, so pushed messages have
        // a receiver for the whole test.
        auto [tx, rx] = transport::unbounded_channel<kestal::CallbackMessage>();
        events_ = std::move(rx);
        auto made = kestal::KestalSdk::create(server_->url(), "1.3.1", std::move(tx));
        ASSERT_TRUE(made.has_value()) << made.error().display();
        sdk_ = std::move(*made);
        auto accounts = sdk_->login(kId, "pw", cert_path_, nullopt);
        ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
    }
    void TearDown() override {
        // Undoes clock_at before the SDK is dropped, so a held clock does not reach the next test.
        kestal::types::set_clock_source(nullptr);
        sdk_.reset();
    }

    // Holds the SDK clock at a UTC instant. For example, (2024, 12, 31, 16, 0, 0) is 16:00 UTC,
    // which is already midnight of 2025/01/01 at UTC+8. The cast brings the seconds-precision sum
    // to system_clock's duration for the clock source.
    static void clock_at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
        using namespace std::chrono;
        const auto t = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
        kestal::types::set_clock_source([t] { return time_point_cast<system_clock::duration>(t); });
    }

    // The request object of the last placement.
    Json last_request() {
        // The body's request is itself a JSON text, so it is parsed a second time. The last frame
        // is the latest placement, and null is returned when none was sent.
        const Json frames = server_->must({{"cmd", "frames"}, {"oprn", "AtxXBFTXORD"}, {"kind", "text"}})["frames"];
        if (frames.empty()) return nullptr;
        return Json::parse(frames.back()["body"]["request"].get<std::string>());
    }
    // Counts the same frames as last_request, so a refused placement can be shown to have sent
    // nothing.
    std::size_t placed() {
        return server_->must({{"cmd", "frames"}, {"oprn", "AtxXBFTXORD"}, {"kind", "text"}})["frames"].size();
    }

    // Fixed arguments for every day-trade placement, so only the held clock changes the dates it
    // sends.
    kestal::Result<cond::Guid> day_trade() {
        return cond::condition_day_trade(*sdk_, account(), m::StopSign::Full, "130000", {bid_at("100")}, order(),
                                         {"131500", false, nullopt, m::ConditionPriceType::Market}, nullopt, true);
    }

    // Declared before events_ and sdk_, so it is destroyed after them and captures lines logged
    // while the SDK is torn down.
    kv_test::LogCapture logs_;
    transport::Receiver<kestal::CallbackMessage> events_;
    std::unique_ptr<kestal::KestalSdk> sdk_;
    static kv_test::SimServer* server_;
    static std::string cert_path_;
};

kv_test::SimServer* ConditionPlacements::server_ = nullptr;
std::string ConditionPlacements::cert_path_;

// At 15:59:59 UTC on 2024/12/31 the exchange's day (UTC+8) is still 12/31. One second later it is
// 2025/01/01, and each of the three parts must carry that day as both its start and end date.
TEST_F(ConditionPlacements, DayTradePartsCarryTheExchangesDay) {
    for (const auto& [hour, minute, second, date] :
         std::vector<std::tuple<int, int, int, std::string>>{{15, 59, 59, "2024/12/31"}, {16, 0, 0, "2025/01/01"}}) {
        clock_at(2024, 12, 31, hour, minute, second);
        auto guid = day_trade();
        ASSERT_TRUE(guid.has_value()) << guid.error().display();
        const Json request = last_request();
        for (const char* part : {"sO_P", "sO_DT", "sO_DTF"}) {
            EXPECT_EQ(request[part]["stDate"], date) << part;
            EXPECT_EQ(request[part]["endDate"], date) << part;
        }
    }
}

TEST_F(ConditionPlacements, ValidityWindowTurnsAtMidnightUtc) {
    // The start date stays "20240101"; only the end date and the clock vary, and end dates are
    // accepted with or without slashes.
    auto place = [&](std::string end) {
        return cond::place_contract_order(*sdk_, account(), "20240101", std::move(end), m::StopSign::Full,
                                          {bid_at("100")}, order(), nullopt);
    };
    // At 23:59:59 UTC on 07/19, already 07/20 at UTC+8, an end of 07/19 is still accepted, so
    // "today" is the UTC day. Ninety days after 07/19 is 10/17, so that end passes and 10/18 is
    // refused.
    clock_at(2024, 7, 19, 23, 59, 59);
    EXPECT_TRUE(place("20240719").has_value());
    EXPECT_EQ(last_request()["endDate"], "2024/07/19");
    EXPECT_TRUE(place("2024/10/17").has_value());
    // Counted after the last accepted call, so both refusals that follow can be shown to send
    // nothing.
    const std::size_t sent = placed();
    EXPECT_EQ(place("2024/10/18").error().display(), "Conditional orders only support 90-day validity period.");
    // One second later the UTC day is 07/20. An end of 07/19 is now in the past and refused, and
    // the window reaches 10/18.
    clock_at(2024, 7, 20, 0, 0, 0);
    EXPECT_EQ(place("20240719").error().display(), "Conditional orders only support 90-day validity period.");
    EXPECT_EQ(placed(), sent);
    EXPECT_TRUE(place("2024/10/18").has_value());

    // One timing line per call that was sent.
    std::size_t timing = 0;
    for (const auto& line : logs_.of("client"))
        if (line.message.starts_with("[place_contract_order]: ")) ++timing;
    // Three calls were accepted (the ends 07/19 and 10/17, and the final 10/18); the two refused
    // calls add no timing line with this prefix.
    EXPECT_EQ(timing, 3u);
}

}  // namespace
