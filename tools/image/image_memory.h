// Memory for a large image that worker threads fill: zero pages straight
// from the system (no serial fill; each page is first touched, and so
// placed, by the worker that writes it); from 4 MiB on, on 2 MiB pages where
// the system offers them on request, which takes the page faults of a 100 MB
// map from some 25000 to some 50.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class image_memory {
public:
    // Throws std::bad_alloc when the system has no room.
    explicit image_memory(std::size_t bytes);
    ~image_memory();
    image_memory(const image_memory&) = delete;
    image_memory& operator=(const image_memory&) = delete;

    float* floats() const { return static_cast<float*>(memory_); }
    std::size_t size() const { return bytes_; }

private:
    void* memory_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t mapped_ = 0;
};

// Memory for a width x height image of RGB floats; a tool failure, "out of
// memory for a WxH <what>", when the system has no room.
std::unique_ptr<image_memory> rgb_image_memory(std::uint64_t width, std::uint64_t height,
                                               const char* what);
