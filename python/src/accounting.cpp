#include "accounting.hpp"

namespace kestal_velm {

ClassSpec PyClass<Accounting>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.docstring =
        "Stock account data query\n\nFunction include : inventories(), realized_gains_and_loses(), "
        "maintenance().....etc";
    return s;
}

}  // namespace kestal_velm
