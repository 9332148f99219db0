// Duration text: 750ns, 12.5µs, 850.123ms, 4m0.5s, 1h2m3.000000004s.
#pragma once

#include <chrono>
#include <string>

namespace vell {

std::string format_duration(std::chrono::nanoseconds d);

}  // namespace vell
