// Positions of a stock account: the inventory lines (`InventoryInner` on the
// wire, `Inventory` with its odd-lot figures `InventoryOdd` for Python) and
// the open positions with their unrealized gains (`Unrealized` on the wire,
// `UnrealizedData` for Python), with the reply blocks that hold them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/utils.hpp"

namespace sdk_core::kestal::models {

// The whole-lot figures of an inventory line.
struct InventoryStock {
    std::int32_t lastday_qty = 0;
    std::int32_t buy_qty = 0;
    std::int32_t buy_filled_qty = 0;
    std::int32_t buy_value = 0;
    std::int32_t today_qty = 0;
    std::int32_t tradable_qty = 0;
    std::int32_t sell_qty = 0;
    std::int32_t sell_filled_qty = 0;
    std::int32_t sell_value = 0;

    bool operator==(const InventoryStock&) const = default;
};

constexpr auto fields(type_tag<InventoryStock>) {
    using R = InventoryStock;
    return record<R>("InventoryStock", KV_FIELD("fsda", lastday_qty), KV_FIELD("fsdo", buy_qty),
                     KV_FIELD("fsdr", buy_filled_qty), KV_FIELD("fsdm", buy_value), KV_FIELD("fsdz", today_qty),
                     KV_FIELD("fsca", tradable_qty), KV_FIELD("fsco", sell_qty), KV_FIELD("fscr", sell_filled_qty),
                     KV_FIELD("fscm", sell_value));
}

// The odd-lot figures of an inventory line: read from the line's own keys
// and handed to Python as they are.
struct InventoryOdd {
    std::int32_t lastday_qty = 0;
    std::int32_t buy_qty = 0;
    std::int32_t buy_filled_qty = 0;
    std::int32_t buy_value = 0;
    std::int32_t today_qty = 0;
    std::int32_t tradable_qty = 0;
    std::int32_t sell_qty = 0;
    std::int32_t sell_filled_qty = 0;
    std::int32_t sell_value = 0;

    bool operator==(const InventoryOdd&) const = default;
};

constexpr auto fields(type_tag<InventoryOdd>) {
    using R = InventoryOdd;
    return record<R>("InventoryOdd", KV_FIELD("fsde", lastday_qty), KV_FIELD("fsdb", buy_qty),
                     KV_FIELD("fsdv", buy_filled_qty), KV_FIELD("fsdn", buy_value), KV_FIELD("fsdw", today_qty),
                     KV_FIELD("fsce", tradable_qty), KV_FIELD("fscb", sell_qty), KV_FIELD("fscv", sell_filled_qty),
                     KV_FIELD("fscn", sell_value))
        .shown(text_form::OptionalStyle::Bare);
}

// One inventory line as the server sends it: five keys of its own and the
// eighteen figure keys side by side in one object. Its table holds the own
// keys; `from_value` reads the two figure records from the other members.
struct InventoryInner {
    std::string date;
    std::string ptid;
    std::string comp;
    std::string symb;
    OrderType fsno = OrderType::Stock;
    InventoryStock stock;
    InventoryOdd odd;

    // A JSON object only. The own keys are read and checked first, then the
    // whole-lot figures, then the odd-lot ones, each record reporting its
    // first faulty value in key order before its first missing key.
    static Decoded<InventoryInner> from_value(Json value);

    bool operator==(const InventoryInner&) const = default;
};

constexpr auto fields(type_tag<InventoryInner>) {
    using R = InventoryInner;
    return record<R>("InventoryInner", field("date", &R::date), field("ptid", &R::ptid),
                     field("comp", &R::comp, utils::deserialize_number_as_string), field("symb", &R::symb),
                     field("fsno", &R::fsno, utils::deserialize_order_type))
        .object_only()
        .filled_elsewhere(2);  // `stock` and `odd`, read from the same object by their own tables
}

// One inventory line as Python sees it.
struct Inventory {
    std::string date;
    std::string account;
    std::string branch_no;
    std::string stock_no;
    OrderType order_type = OrderType::Stock;
    std::int32_t lastday_qty = 0;
    std::int32_t buy_qty = 0;
    std::int32_t buy_filled_qty = 0;
    std::int32_t buy_value = 0;
    std::int32_t today_qty = 0;
    std::int32_t tradable_qty = 0;
    std::int32_t sell_qty = 0;
    std::int32_t sell_filled_qty = 0;
    std::int32_t sell_value = 0;
    // All zero for every order type but Stock, whatever the line holds.
    InventoryOdd odd;

    static Inventory from_hidden(InventoryInner inner);
    // Reads one element of the reply's list and converts it.
    static Decoded<Inventory> from_inner(Json value);

    bool operator==(const Inventory&) const = default;
};

constexpr auto fields(type_tag<Inventory>) {
    using R = Inventory;
    return record<R>("Inventory", KV_FACE(date), KV_FACE(account), KV_FACE(branch_no), KV_FACE(stock_no),
                     KV_FACE(order_type), KV_FACE(lastday_qty), KV_FACE(buy_qty), KV_FACE(buy_filled_qty),
                     KV_FACE(buy_value), KV_FACE(today_qty), KV_FACE(tradable_qty), KV_FACE(sell_qty),
                     KV_FACE(sell_filled_qty), KV_FACE(sell_value), KV_FACE(odd))
        .shown(text_form::OptionalStyle::Bare);
}

// The reply block of the inventory query: the lines sit at
// "/XBBACCFSS/XBBACCFSS" inside its one value.
struct InventoryResponse {
    std::optional<Json> XBFTXACC;

    static Decoded<InventoryResponse> from_value(Json value);
    bool operator==(const InventoryResponse&) const = default;
};

constexpr auto fields(type_tag<InventoryResponse>) {
    return record<InventoryResponse>("InventoryResponse", field("XBFTXACC", &InventoryResponse::XBFTXACC));
}

// The inventory lines of a checked reply, in the server's order: an empty
// list when the reply holds none, ResponseParseError with the reader's text
// when the block, the list or a line does not read.
Result<std::vector<Inventory>> inventories_from_reply(const Json& reply);

// One open position as the server sends it.
struct Unrealized {
    std::string date;
    std::string sett;
    std::string comp;
    std::string symb;
    BSAction losh = BSAction::Buy;
    OrderType astr = OrderType::Stock;
    double aspr = 0;
    std::int64_t asvs = 0;
    std::int64_t assh = 0;
    std::int32_t jodo30060 = 0;
    std::int32_t joco30060 = 0;

    bool operator==(const Unrealized&) const = default;
};

constexpr auto fields(type_tag<Unrealized>) {
    using R = Unrealized;
    return record<R>("Unrealized", field("date", &R::date), field("sett", &R::sett),
                     field("comp", &R::comp, utils::deserialize_number_as_string), field("symb", &R::symb),
                     field("losh", &R::losh, utils::deserialize_bs_action),
                     field("astr", &R::astr, utils::deserialize_order_type), field("aspr", &R::aspr),
                     field("asvs", &R::asvs), field("assh", &R::assh), field("jodo30060", &R::jodo30060),
                     field("joco30060", &R::joco30060));
}

// One open position as Python sees it. The text form lists the branch
// before the account; the attributes keep the wire's order.
struct UnrealizedData {
    std::string date;
    std::string branch_no;
    std::string account;
    std::string stock_no;
    BSAction buy_sell = BSAction::Buy;
    OrderType order_type = OrderType::Stock;
    double cost_price = 0;
    std::int64_t tradable_qty = 0;
    std::int64_t today_qty = 0;
    std::int32_t unrealized_profit = 0;
    std::int32_t unrealized_loss = 0;

    static UnrealizedData from_hidden(Unrealized line);
    // Reads one element of the reply's list and converts it.
    static Decoded<UnrealizedData> from_inner(Json value);

    bool operator==(const UnrealizedData&) const = default;
};

constexpr auto fields(type_tag<UnrealizedData>) {
    using R = UnrealizedData;
    return record<R>("UnrealizedData", KV_FACE(date), KV_FACE(branch_no), KV_FACE(account), KV_FACE(stock_no),
                     KV_FACE(buy_sell), KV_FACE(order_type), KV_FACE(cost_price), KV_FACE(tradable_qty),
                     KV_FACE(today_qty), KV_FACE(unrealized_profit), KV_FACE(unrealized_loss))
        .attributes_in("date", "account", "branch_no", "stock_no", "buy_sell", "order_type", "cost_price",
                       "tradable_qty", "today_qty", "unrealized_profit", "unrealized_loss")
        .shown(text_form::OptionalStyle::Bare);
}

// The reply block of the unrealized-gains query: the lines sit at
// "/XBBASLDRS/0/XBBASSETS/XBBASSETS" inside its one value.
struct UnrealizedResponse {
    std::optional<Json> XBBASLDRS;

    static Decoded<UnrealizedResponse> from_value(Json value);
    bool operator==(const UnrealizedResponse&) const = default;
};

constexpr auto fields(type_tag<UnrealizedResponse>) {
    return record<UnrealizedResponse>("UnrealizedResponse", field("XBBASLDRS", &UnrealizedResponse::XBBASLDRS));
}

// The open positions of a checked reply, in the server's order: an empty
// list when the reply holds none; the reader's own text (a plain failure)
// when the block does not read; ResponseParseError with the reader's text
// when the list or a line does not.
Result<std::vector<UnrealizedData>> unrealized_from_reply(const Json& reply);

}  // namespace sdk_core::kestal::models
