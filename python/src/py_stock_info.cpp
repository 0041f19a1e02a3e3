#include "py_stock_info.hpp"

#include "py_record.hpp"

namespace kestal_velm {

namespace {
// Their text form is the record's own: a present optional value wrapped in
// "Some(...)".
template <class R> ClassSpec with_record_text() {
    ClassSpec s = record_class<R>(false);
    s.repr = s.str = &text_form_slot<R>;
    return s;
}
}  // namespace

ClassSpec PyClass<models::BatchResult>::spec() { return with_record_text<models::BatchResult>(); }
ClassSpec PyClass<models::MarginShortQuota>::spec() { return with_record_text<models::MarginShortQuota>(); }
ClassSpec PyClass<models::DayTradeStockInfo>::spec() { return with_record_text<models::DayTradeStockInfo>(); }

}  // namespace kestal_velm
