// Default text forms of values, as users of the service see them in health
// reports and table cells.
#pragma once

#include <string>

namespace vell {

// The compact form of a double: the shortest digits that read back to the
// same value, in exponent form when the decimal exponent is below -4 or at
// least 6: 3, 2.5, 123456, 1e+06, 1.5e-05, +Inf, -Inf, NaN.
std::string format_float(double v);

}  // namespace vell
