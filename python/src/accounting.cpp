#include "accounting.hpp"

#include <string>
#include <tuple>
#include <utility>

#include "client_query.hpp"
#include "kestal/kestal_sdk/account_query.hpp"
#include "method.hpp"
#include "py_bank_remain.hpp"
#include "py_enums.hpp"
#include "py_inventory.hpp"
#include "py_maintenance.hpp"
#include "py_model.hpp"
#include "py_realized.hpp"
#include "py_settlement.hpp"

namespace kestal_velm {

namespace {

namespace stock = sdk_core::kestal::stock;

constexpr const char* kUnrealizedDoc =
    "Check your unrealized gain and loss detail\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of UnrealizedData, one per open position.";

constexpr const char* kRealizedDoc =
    "Check account realized gain and loss detail\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of Realized of the business day.";

constexpr const char* kRealizedSummaryDoc =
    "Check account realized gain and loss summary\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of RealizedSummary, one per stock, side and order type.";

constexpr const char* kQuerySettlementDoc =
    "Check account\u2019s settlement amount\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "range ( string ) : `0d` and `3d`\n"
    "\n"
    "Return:\n"
    "A Result whose data is the SettlementData of the account.";

constexpr const char* kMaintenanceDoc =
    "Check account\u2019s maintenance data\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "\n"
    "Return:\n"
    "A Result whose data is the MaintenanceData of the account.";

constexpr const char* kInventoriesDoc =
    "Check your inventories data and transactions record\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of Inventory, one per stock and order type.";

constexpr const char* kBankRemainDoc =
    "Query bank remains balance\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "\n"
    "Return:\n"
    "A Result whose data is the BankRemain of the account.";

constexpr auto kAccountingCallables = std::tuple{
    method(
        "unrealized_gains_and_loses",
        [](const Accounting& self, Account account) {
            return ask<&stock::inventory::unrealized_gains_and_loses>(self, std::move(account));
        },
        args("account"), kUnrealizedDoc),
    method(
        "realized_gains_and_loses",
        [](const Accounting& self, Account account) {
            return ask<&stock::inventory::realized_gains_and_loses>(self, std::move(account));
        },
        args("account"), kRealizedDoc),
    method(
        "realized_gains_and_loses_summary",
        [](const Accounting& self, Account account) {
            return ask<&stock::inventory::realized_gains_and_loses_summary>(self, std::move(account));
        },
        args("account"), kRealizedSummaryDoc),
    method(
        "query_settlement",
        [](const Accounting& self, Account account, std::string range) {
            return ask<&stock::order_result::query_settlement>(self, std::move(account), std::move(range));
        },
        args("account", "range"), kQuerySettlementDoc),
    method(
        "maintenance",
        [](const Accounting& self, Account account) {
            return ask<&stock::inventory::maintenance>(self, std::move(account));
        },
        args("account"), kMaintenanceDoc),
    method(
        "inventories",
        [](const Accounting& self, Account account) {
            return ask<&stock::inventory::inventories>(self, std::move(account));
        },
        args("account"), kInventoriesDoc),
    method(
        "bank_remain",
        [](const Accounting& self, Account account) {
            return ask<&stock::inventory::bank_remain>(self, std::move(account));
        },
        args("account"), kBankRemainDoc),
};

}  // namespace

ClassSpec PyClass<Accounting>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.docstring =
        "Stock account data query\n\nFunction include : inventories(), realized_gains_and_loses(), "
        "maintenance().....etc";
    declare<kAccountingCallables>(s);
    return s;
}

}  // namespace kestal_velm
