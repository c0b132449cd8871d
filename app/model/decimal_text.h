// Numbers written for people and query strings: plain decimals, never an exponent.
#pragma once

#include <string>

namespace tavirel {

// The shortest plain decimal that reads back to the same double: the fewest significant digits
// that round-trip (as std::to_chars gives them), placed without an exponent, with ".0" for
// whole numbers. 0.0005 gives "0.0005", 1e-7 "0.0000001", 31 "31.0", 121.4737 "121.4737".
// Both zeros give "0.0". Infinities and NaN give "inf", "-inf" and "nan".
std::string decimalText(double value);

}  // namespace tavirel
