// Work over the rows of an image on threads of its own.
#pragma once

#include <functional>

// Calls body(begin, end) for disjoint row ranges covering [0, rows) of
// `row_pixels` pixels each, on up to `threads` threads at once (0: every
// core), and returns when all have run; a thread is only started for a
// share of pixels worth more than its start. An exception from a body
// reaches the caller.
void for_each_row_range(int rows, int row_pixels, int threads,
                        const std::function<void(int, int)>& body);
