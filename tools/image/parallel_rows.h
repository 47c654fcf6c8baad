// Work over the rows of an image on the worker threads.
#pragma once

#include <functional>

// Calls body(begin, end) for disjoint row ranges covering [0, rows), on up
// to `threads` threads at once (0: every core), and returns when all have
// run. An exception from a body reaches the caller.
void for_each_row_range(int rows, int threads, const std::function<void(int, int)>& body);
