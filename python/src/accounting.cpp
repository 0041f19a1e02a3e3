/*
 * Describes the Python class `Accounting` as seven account queries, each a `query_method` that
 * ties a Python method name, its argument names and a docstring to one of the core's stock
 * inventory or order-result query functions. The descriptions sit in one constexpr tuple, and
 * `PyClass<Accounting>::spec` passes that tuple to `declare`, which puts the methods on the
 * ClassSpec along with the class name and docstring.
 */
#include "accounting.hpp"

#include <string>
#include <tuple>
#include <utility>

#include "client_query.hpp"
#include "kestal/kestal_sdk/account_query.hpp"
#include "method.hpp"
#include "py_records.hpp"
#include "py_enums.hpp"
#include "py_model.hpp"

namespace kestal_velm {

namespace {

namespace stock = sdk_core::kestal::stock;

// Docstrings shown to Python users; each lists the arguments in the order the Python method takes
// them, `account` first.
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

// The only query with a second argument; its docstring gives `0d` and `3d` as the values of
// `range`.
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

// The extra `std::string` template argument on `query_settlement` matches its second Python
// argument `range`; every other entry takes the account alone. The names given to `args` name the
// Python method's arguments in order.
constexpr auto kAccountingCallables = std::tuple{
    query_method<Accounting, &stock::inventory::unrealized_gains_and_loses>(
        "unrealized_gains_and_loses", args("account"), kUnrealizedDoc),
    query_method<Accounting, &stock::inventory::realized_gains_and_loses>(
        "realized_gains_and_loses", args("account"), kRealizedDoc),
    query_method<Accounting, &stock::inventory::realized_gains_and_loses_summary>(
        "realized_gains_and_loses_summary", args("account"), kRealizedSummaryDoc),
    query_method<Accounting, &stock::order_result::query_settlement, std::string>(
        "query_settlement", args("account", "range"), kQuerySettlementDoc),
    query_method<Accounting, &stock::inventory::maintenance>("maintenance", args("account"), kMaintenanceDoc),
    query_method<Accounting, &stock::inventory::inventories>("inventories", args("account"), kInventoriesDoc),
    query_method<Accounting, &stock::inventory::bank_remain>("bank_remain", args("account"), kBankRemainDoc),
};

}  // namespace

// The class name comes from `python_name` in the header. The method table is the constexpr tuple
// passed as a template argument, so it is fixed at compile time.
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
