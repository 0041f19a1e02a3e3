#include "stock.hpp"

namespace kestal_velm {

ClassSpec PyClass<Stock>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.docstring =
        "Stock trading function\n\nFunction include : place_order() ,  modify_price(), cancel_order() \u2026etc";
    return s;
}

}  // namespace kestal_velm
