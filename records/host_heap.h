// Blocks of the host heap held by an owner: qor_malloc and the construction
// in place on creation, destruction and qor_free on release, in one place.
// The heap may be exhausted: creation then gives an empty owner, and the
// caller reports and stops.
#pragma once

#include <qor/qor.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

// One object of type T on the host heap.
template <class T>
class host_unique {
public:
    host_unique() = default;
    ~host_unique() { reset(); }
    host_unique(host_unique&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    host_unique& operator=(host_unique&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    host_unique(const host_unique&) = delete;
    host_unique& operator=(const host_unique&) = delete;

    // T constructed in place from the arguments; empty when the heap is
    // exhausted.
    template <class... Args>
    static host_unique make(Args&&... args) {
        host_unique owner;
        void* memory = qor_malloc(sizeof(T));
        if (memory == nullptr) return owner;
        owner.object_ = new (memory) T(std::forward<Args>(args)...);
        return owner;
    }

    // An owner of an object made by make() and given up by release() (null
    // allowed): where a raw pointer must sit in a host-visible record, the
    // record holds it between the two.
    static host_unique adopt(T* raw) noexcept {
        host_unique owner;
        owner.object_ = raw;
        return owner;
    }

    explicit operator bool() const { return object_ != nullptr; }
    T* get() const { return object_; }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

    // Gives the object up: it stays on the host heap (for state that must
    // live until the process ends, or that a host-visible record owns).
    T* release() { return std::exchange(object_, nullptr); }

    void reset() {
        if (object_ == nullptr) return;
        object_->~T();
        qor_free(object_);
        object_ = nullptr;
    }

private:
    T* object_ = nullptr;
};

// count objects of type T on the host heap, each a copy of a prototype, or
// zero-filled (for types whose zero bytes are a valid value), or left as the
// heap gives them (trivial types written before they are read).
template <class T>
class host_array {
public:
    host_array() = default;
    ~host_array() { reset(); }
    host_array(host_array&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    host_array& operator=(host_array&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    host_array(const host_array&) = delete;
    host_array& operator=(const host_array&) = delete;

    static host_array copies(std::size_t count, const T& prototype) {
        host_array a = allocate(count);
        if (a.data_ == nullptr) return a;
        // Copying a trivially copyable T cannot throw; anything else would
        // need to unwind the copies made so far.
        static_assert(std::is_nothrow_copy_constructible_v<T>);
        for (std::size_t i = 0; i < count; ++i) new (&a.data_[i]) T(prototype);
        a.size_ = count;
        return a;
    }
    static host_array zeroed(std::size_t count) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        host_array a = allocate(count);
        if (a.data_ == nullptr) return a;
        std::memset(static_cast<void*>(a.data_), 0, count * sizeof(T));
        a.size_ = count;
        return a;
    }
    static host_array uninitialised(std::size_t count) {
        static_assert(std::is_trivially_default_constructible_v<T> &&
                      std::is_trivially_destructible_v<T>);
        host_array a = allocate(count);
        if (a.data_ != nullptr) a.size_ = count;
        return a;
    }

    // False when the heap was exhausted (an array of no objects is still
    // a block of its own).
    explicit operator bool() const { return data_ != nullptr; }
    T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) const { return data_[i]; }

    void reset() {
        if (data_ == nullptr) return;
        for (std::size_t i = size_; i > 0; --i) data_[i - 1].~T();
        qor_free(data_);
        data_ = nullptr;
        size_ = 0;
    }

private:
    static host_array allocate(std::size_t count) {
        host_array a;
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return a;
        // At least one byte: null from the host then always means exhausted.
        a.data_ = static_cast<T*>(qor_malloc(count == 0 ? 1 : count * sizeof(T)));
        return a;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
};
