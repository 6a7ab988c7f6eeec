// The output node's queue put.
#include <cstdint>
#include <cstring>
#include <limits>

#include "ZynVxOutputNode.hpp"

namespace {

// The double one unit in the last place below 0.00001: microseconds into tenths of a second
// that round down, so that exactly one second gives exactly 10.
double tenthsPerMicrosecond() {
  const std::uint64_t bits = 0x3EE4F8B588E368F0ull;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

std::int32_t ZynVxOutputNode::expiryAfter(std::int32_t expiry, const ZynInterval& spent) {
  if (expiry == -1) return expiry;
  static const double kTenthsPerMicrosecond = tenthsPerMicrosecond();
  const std::int64_t microseconds = static_cast<std::int64_t>(spent.microseconds()) * spent.sign();
  const auto elapsed =
      static_cast<std::int64_t>(static_cast<double>(microseconds) * kTenthsPerMicrosecond);
  if (elapsed >= expiry) return 1;
  // A receive time after now lengthens the Expiry; it stays a 32-bit count.
  const std::int64_t left = static_cast<std::int64_t>(expiry) - elapsed;
  return left > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                         : static_cast<std::int32_t>(left);
}
