#include "tools/image/png_writer.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tools/image/file_sink.h"
#include "tools/image/parallel_rows.h"
#include "tools/tool_error.h"

namespace {

struct context_free {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using png_context = std::unique_ptr<spng_ctx, context_free>;

// The sink's exception cannot cross the library: it is kept and thrown
// again once the library has returned.
struct stream_state {
    file_sink* sink;
    std::exception_ptr failure;
};

int write_to_sink(spng_ctx* /*context*/, void* user, void* data, std::size_t bytes) {
    auto* state = static_cast<stream_state*>(user);
    try {
        state->sink->write(data, bytes);
        return 0;
    } catch (...) {
        state->failure = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

void check(int status, const stream_state& state) {
    if (state.failure) std::rethrow_exception(state.failure);
    if (status != 0 && status != SPNG_EOI) throw tool_failure(spng_strerror(status));
}

spng_text text_chunk(const char* keyword, std::string& text) {
    spng_text chunk{};
    std::strncpy(chunk.keyword, keyword, sizeof chunk.keyword - 1);
    chunk.type = SPNG_TEXT;
    chunk.length = text.size();
    chunk.text = text.data();
    return chunk;
}

}  // namespace

void write_png_image(const std::string& path, const rgb_float_image& image,
                     const image_write_settings& settings) {
    const std::size_t width = std::size_t(image.width);
    const std::size_t row_bytes = 3 * width;
    // 8-bit rows, over the start of each row's own floats (every pixel's
    // three floats are read before its three bytes are stored, and a byte
    // never lands on a float not yet read) or in a buffer of their own.
    std::unique_ptr<std::uint8_t[]> own;
    if (settings.memory == pixel_memory::keep) {
        own.reset(new std::uint8_t[row_bytes * std::size_t(image.height)]);
    }
    const auto row_at = [&](int y) -> std::uint8_t* {
        if (own) return own.get() + row_bytes * std::size_t(y);
        return reinterpret_cast<std::uint8_t*>(image.pixels + row_bytes * std::size_t(y));
    };
    for_each_row_range(image.height, image.width, settings.threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* in = image.pixels + row_bytes * std::size_t(y);
            std::uint8_t* out = row_at(y);
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t r = preview_tone_map(in[3 * x], settings.exposure);
                const std::uint8_t g = preview_tone_map(in[3 * x + 1], settings.exposure);
                const std::uint8_t b = preview_tone_map(in[3 * x + 2], settings.exposure);
                out[3 * x] = r;
                out[3 * x + 1] = g;
                out[3 * x + 2] = b;
            }
        }
    });

    file_sink sink(path);
    stream_state state{&sink, nullptr};
    png_context context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) throw tool_failure("out of memory for the PNG encoder");
    spng_ctx* png = context.get();
    check(spng_set_png_stream(png, write_to_sink, &state), state);
    spng_ihdr header{};
    header.width = std::uint32_t(image.width);
    header.height = std::uint32_t(image.height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    check(spng_set_ihdr(png, &header), state);
    check(spng_set_srgb(png, 0 /* perceptual */), state);
    // The one deflate stream is the serial part of the write. On sky
    // previews the "sub" filter alone at the fastest level is five times
    // faster than trying every filter per row at the default level, for
    // files about 1.5 times as large (0.6 MiB at 4096x2048).
    check(spng_set_option(png, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB), state);
    check(spng_set_option(png, SPNG_IMG_COMPRESSION_LEVEL, 1), state);
    std::string software = "skylight " SKYLIGHT_VERSION;
    std::string description = settings.description;
    spng_text texts[2] = {text_chunk("Software", software), text_chunk("Description", description)};
    check(spng_set_text(png, texts, description.empty() ? 1 : 2), state);
    check(spng_encode_image(png, nullptr, 0, SPNG_FMT_PNG,
                            SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
          state);
    for (int y = 0; y < image.height; ++y) check(spng_encode_row(png, row_at(y), row_bytes), state);
    context.reset();
    sink.close();
}

std::uint8_t preview_tone_map(float value, float exposure) {
    if (!(value > 0.0f)) return 0;  // negative and not a number
    const float mapped = 1.0f - std::exp(-exposure * value);
    // sRGB transfer curve (IEC 61966-2-1).
    const float encoded =
        mapped <= 0.0031308f ? 12.92f * mapped : 1.055f * std::pow(mapped, 1.0f / 2.4f) - 0.055f;
    const float scaled = std::clamp(encoded, 0.0f, 1.0f) * 255.0f + 0.5f;
    return static_cast<std::uint8_t>(scaled);
}
