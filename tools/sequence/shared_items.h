// Items handed out to a few threads at once: each slot (a thread, the
// calling one being slot 0) takes the next item not yet taken until none
// is left, so that slots of uneven work stay busy. For the frames of a
// sequence and the entries of its index, each slot with state of its own
// (a scene, a renderer).
#pragma once

#include <cstddef>
#include <functional>

// Runs work(slot, item) for every item of 0..count-1 on up to `slots`
// threads. The first failure stops the slots from taking new items; it is
// rethrown once every thread has ended. Where the system gives no further
// thread, the slots started share the items.
void share_items(std::size_t count, std::size_t slots,
                 const std::function<void(std::size_t slot, std::size_t item)>& work);
