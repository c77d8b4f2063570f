#pragma once
// The heap this process holds, counted by the bench binary's own operator
// new: how much a command holds at its peak, against the bytes it handles.
#include <cstddef>

namespace folionest::bench {

// Starts a new peak from what is held now.
void reset_heap_peak();
// The most held since the reset, above what was held at it.
std::size_t heap_peak_bytes();

}  // namespace folionest::bench
