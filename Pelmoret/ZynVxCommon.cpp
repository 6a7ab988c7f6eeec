/*
 * Forwards to memcpy, so the two ranges must not overlap.
 */
#include "ZynVxCommon.hpp"

void zynVxCopyBytes(void* to, const void* from, std::size_t count) {
  std::memcpy(to, from, count);
}
