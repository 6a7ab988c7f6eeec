// The queue manager's clock hook. The queue manager is a product of its own and knows nothing of
// the host; the host program and the tests hand it their clock here.
#pragma once

#include <cstdint>

extern "C" {

// Binds the clock: microseconds since 1970-01-01 GMT. Null restores the system clock.
void vxSetClock(std::int64_t (*nowMicroseconds)());

// Wakes waiting gets so they look at the clock again; call it after moving a fixed clock.
void vxClockMoved();
}
