// The tool's image writers, read back with OpenImageIO, and its image
// memory and brightest-sample search. The .hdr scanlines
// decode to the RGBE pixels computed, the .exr holds the floats exactly, the
// .png holds the documented tone map; a failed write is reported, never
// committed.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "tools/image/brightest_sample.h"
#include "tools/image/exr_library.h"
#include "tools/image/exr_writer.h"
#include "tools/image/file_sink.h"
#include "tools/image/hdr_writer.h"
#include "tools/image/image_memory.h"
#include "tools/image/image_writer.h"
#include "tools/image/png_writer.h"
#include "tools/image/rgbe_encoding.h"
#include "tools/tool_error.h"

namespace {

namespace fs = std::filesystem;

// This program is not the tool: the OpenEXR writer is the build's.
const bool exr_library_named = (use_exr_library_at(SKYLIGHT_EXR_LIBRARY_PATH), true);

class ImageWriters : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "skylight_writers_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// A picture with what encoders get wrong: long runs (black rows, constant
// stretches longer than one run packet), short runs of 2 and 3 among
// literals, noise over several octaves, and a bright spot.
std::vector<float> test_picture(int width, int height) {
    std::vector<float> rgb(std::size_t(width) * std::size_t(height) * 3);
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
            if (y % 5 == 1) {
                p[0] = p[1] = p[2] = 0.0f;  // black rows
            } else if ((x / 150) % 2 == 0) {
                p[0] = 0.25f;  // constant over more than 127 pixels
                p[1] = 0.5f;
                p[2] = 1.0f;
            } else if ((x / 2) % 3 == 0) {
                p[0] = p[1] = p[2] = 3.0f;  // runs of two
            } else {
                const float scale = std::ldexp(1.0f, int(next() * 40.0f) - 20);
                for (int c = 0; c < 3; ++c) p[c] = next() * scale;
            }
        }
    }
    rgb[0] = 5.0e5f;  // the sun
    return rgb;
}

struct read_back {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> pixels;
    std::string description;
};

read_back read_image(const fs::path& path, OIIO::TypeDesc type = OIIO::TypeDesc::FLOAT) {
    read_back im;
    auto in = OIIO::ImageInput::open(path.string());
    if (!in) {
        ADD_FAILURE() << "cannot read " << path << ": " << OIIO::geterror();
        return im;
    }
    const OIIO::ImageSpec& spec = in->spec();
    im.width = spec.width;
    im.height = spec.height;
    im.channels = spec.nchannels;
    im.description = spec.get_string_attribute("ImageDescription");
    const std::size_t n = std::size_t(im.width) * std::size_t(im.height) * std::size_t(im.channels);
    if (type == OIIO::TypeDesc::UINT8) {
        std::vector<std::uint8_t> bytes(n);
        EXPECT_TRUE(in->read_image(0, 0, 0, im.channels, OIIO::TypeDesc::UINT8, bytes.data()));
        im.pixels.assign(bytes.begin(), bytes.end());
    } else {
        im.pixels.resize(n);
        EXPECT_TRUE(in->read_image(0, 0, 0, im.channels, OIIO::TypeDesc::FLOAT, im.pixels.data()));
    }
    in->close();
    return im;
}

std::string file_bytes(const fs::path& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

void create_empty(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

// A component of a decoded RGBE pixel: readers multiply the mantissa, or the
// mantissa plus one half, by 2^(exponent - 136).
bool decodes_to(float got, std::uint8_t mantissa, std::uint8_t exponent) {
    if (exponent == 0) return got == 0.0f;
    const double unit = std::ldexp(1.0, int(exponent) - 136);
    return double(got) == double(mantissa) * unit || double(got) == (mantissa + 0.5) * unit;
}

TEST(RgbeEncoding, PixelsOfKnownValues) {
    struct row {
        float r, g, b;
        rgbe_pixel expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const row table[] = {
        {1.0f, 1.0f, 1.0f, {128, 128, 128, 129}},
        {0.5f, 0.25f, 0.0f, {128, 64, 0, 128}},
        {1000.0f, 0.0f, 0.0f, {250, 0, 0, 138}},
        {0.0f, 0.0f, 0.0f, {0, 0, 0, 0}},
        {1e-33f, 0.0f, 0.0f, {0, 0, 0, 0}},  // below the smallest pixel
        // Mantissas are truncated, never rounded: 0.999 * 256 = 255.7 stays
        // 255 (rounding would carry into a mantissa of 256, one byte too
        // many), and so does a value a hair below the next power of two.
        {0.999f, 0.999f, 0.999f, {255, 255, 255, 128}},
        {0.99999f, 0.0f, 0.3f, {255, 0, 76, 128}},  // 76.8 stays 76
        {1.999f, 0.0f, 0.0f, {255, 0, 0, 129}},
        // Neither negative nor not-a-number values exist in the format:
        // they are black; an infinite value is the format's largest.
        {-1.0f, 0.5f, nan, {0, 128, 0, 128}},
        {inf, 0.0f, 0.0f, {255, 0, 0, 255}},
        {FLT_MAX, 1.0f, 0.0f, {255, 0, 0, 255}},
    };
    for (const row& t : table) {
        SCOPED_TRACE(testing::Message() << t.r << " " << t.g << " " << t.b);
        EXPECT_EQ(to_rgbe(t.r, t.g, t.b), t.expected);
    }
}

TEST_F(ImageWriters, HdrScanlinesDecodeToTheRgbePixelsAtEveryWidth) {
    // Flat below 8 and above 32767 pixels, run-length in between; widths
    // around the packet lengths 127 and 128.
    for (const int width : {1, 7, 8, 9, 127, 128, 129, 300, 1000, 32767, 32768}) {
        SCOPED_TRACE(width);
        const int height = width > 4000 ? 2 : 7;
        std::vector<float> picture = test_picture(width, height);
        const std::vector<float> original = picture;
        const fs::path path = dir_ / "picture.hdr";
        create_empty(path);
        image_write_settings settings;
        settings.description = "a test\npicture";
        write_hdr_image(path.string(), {picture.data(), width, height}, settings);
        EXPECT_EQ(picture, original);  // kept by default

        const read_back im = read_image(path);
        ASSERT_EQ(im.width, width);
        ASSERT_EQ(im.height, height);
        ASSERT_EQ(im.channels, 3);
        for (std::size_t p = 0; p < im.pixels.size() / 3; ++p) {
            const rgbe_pixel e = to_rgbe(original[3 * p], original[3 * p + 1], original[3 * p + 2]);
            for (std::size_t c = 0; c < 3; ++c) {
                ASSERT_TRUE(decodes_to(im.pixels[3 * p + c], e[c], e[3]))
                    << "pixel " << p << " channel " << c << ": " << im.pixels[3 * p + c];
            }
        }
    }
}

TEST_F(ImageWriters, HdrIsTheSameWithThePixelMemoryReusedAndOnAnyNumberOfThreads) {
    const int width = 300;
    const int height = 64;
    const std::vector<float> original = test_picture(width, height);
    std::string first;
    for (const int threads : {1, 4, 0}) {
        for (const pixel_memory memory : {pixel_memory::keep, pixel_memory::reuse}) {
            SCOPED_TRACE(testing::Message()
                         << threads << " threads, reuse " << (memory == pixel_memory::reuse));
            std::vector<float> picture = original;
            const fs::path path = dir_ / "picture.hdr";
            create_empty(path);
            image_write_settings settings;
            settings.threads = threads;
            settings.memory = memory;
            write_hdr_image(path.string(), {picture.data(), width, height}, settings);
            const std::string bytes = file_bytes(path);
            if (first.empty()) first = bytes;
            EXPECT_EQ(bytes, first);
        }
    }
    // The run-length scanlines are smaller than flat pixels for this picture.
    EXPECT_LT(first.size(), std::size_t(width) * height * 4);
}

TEST_F(ImageWriters, ExrHoldsTheFloatsExactlyWithEveryCompression) {
    const int width = 257;
    const int height = 40;  // more than one 16-row chunk, the last one short
    std::vector<float> picture = test_picture(width, height);
    picture[5] = std::numeric_limits<float>::infinity();
    picture[7] = FLT_MIN / 4.0f;  // subnormal
    for (const char* name : {"zip", "zips", "piz", "rle", "none"}) {
        SCOPED_TRACE(name);
        const exr_compression compression = *exr_compression_named(name);
        const fs::path path = dir_ / "picture.exr";
        create_empty(path);
        image_write_settings settings;
        settings.compression = compression;
        settings.description = "a test picture";
        write_exr_image(path.string(), {picture.data(), width, height}, settings);
        const read_back im = read_image(path);
        ASSERT_EQ(im.width, width);
        ASSERT_EQ(im.height, height);
        ASSERT_EQ(im.channels, 3);
        EXPECT_EQ(im.pixels, picture);
        EXPECT_EQ(im.description, "a test picture");
    }
}

TEST_F(ImageWriters, PngHoldsThePreviewToneMapWithThePixelMemoryKeptOrReused) {
    const int width = 129;
    const int height = 33;
    const std::vector<float> original = test_picture(width, height);
    std::string first;
    for (const pixel_memory memory : {pixel_memory::keep, pixel_memory::reuse}) {
        std::vector<float> picture = original;
        const fs::path path = dir_ / "picture.png";
        create_empty(path);
        image_write_settings settings;
        settings.exposure = 2.0f;
        settings.memory = memory;
        settings.threads = 3;
        write_png_image(path.string(), {picture.data(), width, height}, settings);
        const read_back im = read_image(path, OIIO::TypeDesc::UINT8);
        ASSERT_EQ(im.width, width);
        ASSERT_EQ(im.height, height);
        ASSERT_EQ(im.channels, 3);
        for (std::size_t i = 0; i < im.pixels.size(); ++i) {
            ASSERT_EQ(im.pixels[i], float(preview_tone_map(original[i], 2.0f))) << i;
        }
        const std::string bytes = file_bytes(path);
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first);
    }
}

// A full disk shows up in a write, at the end of a write or only at close,
// and inside the libraries' own calls: every writer must report it.
TEST_F(ImageWriters, AFullDiskIsReportedByEveryWriter) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const int width = 64;
    const int height = 16;
    std::vector<float> picture = test_picture(width, height);
    const rgb_float_image image{picture.data(), width, height};
    const image_write_settings settings;
    EXPECT_THROW(write_hdr_image("/dev/full", image, settings), tool_failure);
    EXPECT_THROW(write_exr_image("/dev/full", image, settings), tool_failure);
    EXPECT_THROW(write_png_image("/dev/full", image, settings), tool_failure);
    try {
        file_sink sink("/dev/full");
        sink.write("x", 1);
        sink.close();
        ADD_FAILURE() << "no error";
    } catch (const tool_failure& e) {
        EXPECT_STREQ(e.what(), std::strerror(ENOSPC));
    }
}

TEST_F(ImageWriters, FileSinkWritesPiecesBlocksAndSeeksInOrder) {
    const fs::path path = dir_ / "pieces.bin";
    create_empty(path);
    // More pieces than one gathering write takes, and a block larger than
    // the buffer.
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) texts.push_back(std::to_string(i) + ",");
    std::vector<iovec> pieces;
    std::string expected = "head:";
    for (std::string& t : texts) {
        pieces.push_back({t.data(), t.size()});
        expected += t;
    }
    const std::string big(std::size_t(9) << 20, 'b');
    {
        file_sink sink(path.string());
        sink.write("HEAD:", 5);
        sink.write_pieces(pieces);
        sink.write(big.data(), big.size());
        EXPECT_EQ(sink.position(), expected.size() + big.size());
        sink.seek(0);
        sink.write("head:", 5);
        sink.close();
    }
    EXPECT_EQ(file_bytes(path), expected + big);
}

TEST_F(ImageWriters, AFailedWriteLeavesTheDestinationAsItWas) {
    const fs::path destination = dir_ / "sky.exr";
    {
        std::FILE* f = std::fopen(destination.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("old", f);
        std::fclose(f);
    }
    std::vector<float> picture = test_picture(16, 4);
    {
        atomic_output_file file(destination.string());
        // The native format has no writer here: the failure names the
        // destination and the temporary file is gone.
        try {
            write_rgb_image(file, image_format::native, {picture.data(), 16, 4}, {});
            ADD_FAILURE() << "no error";
        } catch (const tool_failure& e) {
            EXPECT_NE(std::string(e.what()).find(destination.string()), std::string::npos);
        }
    }
    EXPECT_EQ(file_bytes(destination), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    atomic_output_file file(destination.string());
    write_rgb_image(file, image_format::exr, {picture.data(), 16, 4}, {});
    EXPECT_EQ(read_image(destination).pixels, picture);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace

namespace {

TEST(BrightestSample, FirstOfTheLargestInMemoryOrderOnAnyNumberOfThreads) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct placed {
        std::size_t index;
        float value;
    };
    struct row {
        const char* what;
        std::vector<placed> samples;  // on a zero image
        brightest_sample expected;
    };
    const int width = 37;  // not a multiple of the 16 lanes
    const int height = 200;
    const std::size_t row_samples = 3 * width;
    const row table[] = {
        {"all zero", {}, {0.0f, 0, 0}},
        {"negative and NaN only", {{5, -1.0f}, {900, nan}}, {0.0f, 0, 0}},
        {"one bright blue sample", {{row_samples * 150 + 3 * 20 + 2, 7.0f}}, {7.0f, 20, 150}},
        // A tie across rows far apart (other workers' ranges) and within a
        // row: the first in memory order.
        {"ties",
         {{row_samples * 180 + 3, 9.0f},
          {row_samples * 40 + 3 * 30 + 1, 9.0f},
          {row_samples * 40 + 3 * 31, 9.0f},
          {row_samples * 100, 8.0f}},
         {9.0f, 30, 40}},
        {"NaN beside the largest",
         {{row_samples * 7, nan}, {row_samples * 7 + 1, 2.0f}},
         {2.0f, 0, 7}},
        {"the last sample", {{row_samples * height - 1, 1.0f}}, {1.0f, width - 1, height - 1}},
    };
    for (const row& t : table) {
        std::vector<float> image(row_samples * height, 0.0f);
        for (const placed& p : t.samples) image[p.index] = p.value;
        for (const int threads : {1, 3, 0}) {
            SCOPED_TRACE(testing::Message() << t.what << ", " << threads << " threads");
            const brightest_sample got =
                find_brightest_sample(image.data(), width, height, threads);
            EXPECT_EQ(got.value, t.expected.value);
            EXPECT_EQ(got.column, t.expected.column);
            EXPECT_EQ(got.row, t.expected.row);
        }
    }
}

TEST(ImageMemory, IsZeroAndWritableToTheLastByte) {
    // Small pages below 4 MiB, huge pages from there on: both sides of it.
    for (const std::size_t bytes :
         {std::size_t(12), std::size_t(4096), std::size_t(3) << 20, (std::size_t(4) << 20) - 4,
          std::size_t(4) << 20, (std::size_t(5) << 20) + 4}) {
        image_memory memory(bytes);
        ASSERT_NE(memory.floats(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.floats()) % 4096, 0u);
        const std::size_t n = bytes / sizeof(float);
        const float* f = memory.floats();
        EXPECT_EQ(f[0], 0.0f);
        EXPECT_EQ(f[n - 1], 0.0f);
        memory.floats()[n - 1] = 1.0f;
        EXPECT_EQ(f[n - 1], 1.0f);
    }
}

}  // namespace
