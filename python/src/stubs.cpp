/*
 * Turns the ClassSpec records that describe the module's classes into the text of its .pyi stub.
 * class_stub writes one Python class block: a decorator chosen by whether Python may subclass the
 * class, and a type-check-only mark when the module does not hold it. After that come constants,
 * constructor, attributes, methods, __int__ and equality, each only when the spec has it.
 * module_stub writes the fixed header, an __all__ list of the given names, the caller's entries as
 * given, and last a stub for each class listed in unregistered.
 */
#include "stubs.hpp"

#include "accounting.hpp"
#include "py_records.hpp"
#include "py_enums.hpp"
#include "py_model.hpp"
#include "stock.hpp"

namespace kestal_velm {

namespace m = sdk_core::kestal::models;

namespace {

// Every class that the module does not hold: objects of them only come back
// from calls.
template <class... T> std::vector<std::string> unregistered_stubs() { return {class_stub<T>(false)...}; }

// A class whose objects reach Python only through calls is listed here; its stub follows the
// registered entries, in this order.
std::vector<std::string> unregistered() {
    return unregistered_stubs<Stock, Accounting, CustomReturn, Account, m::OrderResult, m::OrderDetail,
                              m::BatchResult, m::ModifyPrice, m::ModifyQuantity, m::FilledData, m::Inventory,
                              m::InventoryOdd, m::UnrealizedData, m::Realized, m::RealizedSummary, m::Settlement,
                              m::SettlementData, m::AccountRes, m::BankRemain, m::MaintenanceData,
                              m::MaintenanceSummary, m::MaintenanceDetail, m::MarginShortQuota,
                              m::DayTradeStockInfo, m::ConditionOrderResult, m::ConditionDetail,
                              m::ParentChildRecord, m::FutOptOrderResult, m::FutOptOrderDetail, m::FutOptFilledData,
                              m::FutOptPriceType, m::FutOptOrderType, m::FutOptMarketType>();
}

// Prefix of every stub file: it imports the typing names that the class blocks and their
// signatures may use, and declares the covariant _T type variable.
constexpr std::string_view kHeader =
    "# The typed face of the extension module, written when the module is built\n"
    "# from the declarations its classes are made from.\n"
    "from collections.abc import Callable, Sequence\n"
    "from typing import Any, ClassVar, Generic, TypeVar, final, type_check_only\n"
    "\n"
    "from typing_extensions import Self, disjoint_base\n"
    "\n"
    "_T = TypeVar(\"_T\", covariant=True)\n";

}  // namespace

std::string class_stub(const ClassSpec& spec, std::string_view stub_name, bool registered) {
    std::string out = "\n";
    if (stub_name != spec.name) out += "# Its objects name their class \"" + spec.name + "\".\n";
    // A class Python may derive from still lays its objects out its own way.
    out += spec.subclassable ? "@disjoint_base\n" : "@final\n";
    // The module does not hold it: its objects only come back from calls.
    if (!registered) out += "@type_check_only\n";
    out += "class ";
    out += stub_name;
    // For example, type_parameter "_T" turns the line into "class Name(Generic[_T]):".
    if (!spec.type_parameter.empty()) out += "(Generic[" + spec.type_parameter + "])";
    out += ":\n";
    const std::size_t body = out.size();
    for (const std::string& member : spec.members) {
        // Each member becomes a class-level constant of the class's own type: member A of class C
        // gives "A: ClassVar[C]".
        out += "    " + member + ": ClassVar[" + std::string(stub_name) + "]\n";
    }
    if (spec.constructor_stub) out += "    def __new__" + *spec.constructor_stub + ": ...\n";
    for (const AttributeSpec& a : spec.attributes) {
        const std::string name(a.name);
        // An attribute whose setter takes exactly the type its getter returns is written as a
        // plain annotated field. Any other becomes a read-only property, followed by a setter with
        // its own value type when set exists.
        if (a.set != nullptr && a.set_type == a.type) {
            out += "    " + name + ": " + a.type + "\n";
        } else {
            out += "    @property\n    def " + name + "(self) -> " + a.type + ": ...\n";
            if (a.set != nullptr) {
                out += "    @" + name + ".setter\n    def " + name + "(self, value: " + a.set_type + ") -> None: ...\n";
            }
        }
    }
    for (const MethodSpec& method : spec.methods) {
        // A signature containing ", /" has positional-only parameters, so a note explaining them
        // goes above it.
        if (method.stub.find(", /") != std::string::npos) {
            out += "    # A parameter named by a Python keyword cannot be named here: it takes a\n"
                   "    # trailing \"_\" and is positional-only, like those before it.\n";
        }
        if ((method.flags & METH_STATIC) != 0) out += "    @staticmethod\n";
        out += "    def " + std::string(method.name) + method.stub + ": ...\n";
    }
    if (spec.to_int != nullptr) out += "    def __int__(self) -> int: ...\n";
    // With a rich comparison the stub declares __eq__ and __ne__ and sets __hash__ to None,
    // telling type checkers the objects are unhashable.
    if (spec.richcompare != nullptr) {
        out += "    def __eq__(self, other: object, /) -> bool: ...\n"
               "    def __ne__(self, other: object, /) -> bool: ...\n"
               "    __hash__: ClassVar[None]  # type: ignore[assignment]\n";
    }
    // A class with nothing to declare would leave an empty body, which Python does not accept;
    // "..." fills it.
    if (out.size() == body) out += "    ...\n";
    return out;
}

std::string module_stub(const std::vector<std::string>& names, const std::vector<std::string>& entries) {
    std::string out(kHeader);
    out += "\n__all__ = [\n";
    for (const std::string& name : names) out += "    \"" + name + "\",\n";
    out += "]\n";
    for (const std::string& entry : entries) out += entry;
    // Unregistered classes always come last, after the caller's entries.
    for (const std::string& entry : unregistered()) out += entry;
    return out;
}

}  // namespace kestal_velm
