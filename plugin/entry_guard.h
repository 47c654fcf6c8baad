// The module's side of every operation the host calls: no exception may
// unwind into the host, which is not prepared for one (and may not even be
// written in C++). Whatever escapes the operation is reported through the
// host's messages and the operation returns its failure value instead.
#pragma once

#include <qor/qor.h>

#include <exception>
#include <new>
#include <utility>

// Runs body() and returns its result; on an exception reports it ("Out of
// memory!" for an exhausted heap, else "<operation>: <reason>") and returns
// failure.
template <class Body, class Result>
Result guarded_entry(const char* operation, Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        qor_error("Out of memory!\n");
    } catch (const std::exception& e) {
        qor_error("%s: %s\n", operation, e.what());
    } catch (...) {
        qor_error("%s: unexpected failure\n", operation);
    }
    return failure;
}

// The same for operations without a result.
template <class Body>
void guarded_entry(const char* operation, Body&& body) noexcept {
    static_cast<void>(guarded_entry(operation, 0, [&] {
        std::forward<Body>(body)();
        return 0;
    }));
}
