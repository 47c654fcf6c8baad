// The sky map file: header bytes, shared-exponent encoding, the run-length
// encoder, the choice of layout and failures to write.
#include "precompute/sky_map_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Everything a callback writes to a FILE, through an in-memory stream.
template <class F>
bytes capture_stream(F&& write) {
    // The stream grows the buffer itself and stores its address and length in these two variables
    // only when it is flushed or closed, so neither holds a usable value while the callback is
    // still writing.
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    EXPECT_NE(f, nullptr);
    write(f);
    // Closing must come before the copy below, because it is what brings buffer and size up to
    // date. The buffer outlives the stream and belongs to us, hence the free after the copy.
    std::fclose(f);
    bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Binary mode keeps every byte as written. A file that can't be opened yields an empty vector and
// no error, so the callers check the size before they index into it.
bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Our own reading of the format, written from the format's description and
// not from the writer: count > 128 repeats the next byte count - 128 times,
// otherwise count literal bytes follow. Returns false on malformed input.
bool decode_plane(const bytes& in, std::size_t& pos, int n, std::uint8_t* out) {
    // On success pos has moved just past this plane, so a caller can decode planes one after
    // another with the same pos. For {130, 5, 132, 7} and n = 6, out becomes 5 5 7 7 7 7 and pos
    // moves on by 4. With n = 0 nothing is read and the result is true.
    int filled = 0;
    while (filled < n) {
        if (pos >= in.size()) return false;
        const int count = in[pos++];
        if (count > 128) {
            // The count byte is 129 to 255 here, so one run covers 1 to 127 bytes.
            const int run = count - 128;
            // Both bounds are checked before the fill: the repeated byte must exist, and the run
            // must not pass the end of the plane, since out holds only n bytes.
            if (pos >= in.size() || filled + run > n) return false;
            std::fill(out + filled, out + filled + run, in[pos++]);
            filled += run;
        } else {
            // A zero count would add nothing to the plane, so it is treated as malformed. Literals
            // may end exactly at the end of the input, but not beyond it.
            if (count == 0 || filled + count > n || pos + std::size_t(count) > in.size())
                return false;
            std::copy(in.begin() + std::ptrdiff_t(pos), in.begin() + std::ptrdiff_t(pos) + count,
                      out + filled);
            pos += std::size_t(count);
            filled += count;
        }
    }
    return true;
}

struct decoded_map {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool run_length = false;
    std::vector<std::array<std::uint8_t, 4>> pixels;  // row 0 first
};

// Reads four bytes, lowest first: C8 00 00 00 gives 200. Each byte is widened before its shift, so
// the top one can't run into a sign bit. The caller must make sure that at + 3 lies inside the
// vector.
std::uint32_t le32(const bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Decodes a whole file; the layout is recognised from the scanline headers.
bool decode_file(const bytes& file, decoded_map& m) {
    // The pixel data starts after 64 header bytes, with the width at byte 16 and the height at
    // byte 20.
    if (file.size() < 64) return false;
    m.width = le32(file, 16);
    m.height = le32(file, 20);
    m.pixels.assign(std::size_t(m.width) * m.height, {});
    std::size_t pos = 64;
    // The width test matters as much as the two marker bytes: the first pixel of a narrow flat map
    // may itself start with 2, 2 and must not be taken for a scanline header.
    m.run_length = m.height > 0 && file.size() >= pos + 4 && file[pos] == 2 && file[pos + 1] == 2 &&
                   m.width >= 8 && m.width <= 32767;
    if (!m.run_length) {
        // A flat file has exactly four bytes per pixel after the header. An empty map lands here
        // too and passes with 64 bytes.
        if (file.size() != 64 + 4 * m.pixels.size()) return false;
        for (auto& p : m.pixels) {
            std::copy(file.begin() + std::ptrdiff_t(pos), file.begin() + std::ptrdiff_t(pos) + 4,
                      p.begin());
            pos += 4;
        }
        return true;
    }
    std::vector<std::uint8_t> plane(m.width);
    for (std::uint32_t y = 0; y < m.height; ++y) {
        if (pos + 4 > file.size()) return false;
        // Every scanline repeats the marker and the width, high byte first, unlike the
        // little-endian header: width 37 is stored as 0, 37.
        if (file[pos] != 2 || file[pos + 1] != 2 ||
            (std::uint32_t(file[pos + 2]) << 8 | file[pos + 3]) != m.width)
            return false;
        pos += 4;
        // A scanline holds four planes in turn, one for each byte of a pixel. They are put back
        // side by side here, so both layouts fill pixels alike.
        for (std::size_t c = 0; c < 4; ++c) {
            if (!decode_plane(file, pos, int(m.width), plane.data())) return false;
            for (std::uint32_t x = 0; x < m.width; ++x)
                m.pixels[std::size_t(y) * m.width + x][c] = plane[x];
        }
    }
    // Bytes left over after the last scanline make the file malformed.
    return pos == file.size();
}

class SkyMapFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep the folder apart from those of tests running at
        // the same time, which matters because TearDown deletes it whole.
        dir_ = std::filesystem::temp_directory_path() /
               ("sky_map_file_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

// Each component decides for itself, about one time in three, to repeat that component of the
// pixel before, three floats back. The tests compare against the same map and don't depend on
// particular values.
std::vector<float> random_map(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> mantissa(0.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-20, 20);
    std::vector<float> map(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < map.size(); ++i) {
        // Runs of equal pixels as well as noise, so both encodings occur.
        if (i >= 3 && gen() % 3 == 0) {
            map[i] = map[i - 3];
        } else {
            map[i] = std::ldexp(mantissa(gen), exponent(gen));
        }
    }
    return map;
}

TEST_F(SkyMapFileTest, HeaderOf200By100Map) {
    const auto path = dir_ / "header.hdr";
    std::vector<float> map(200 * 100 * 3, 0.5f);
    ASSERT_TRUE(write_sky_map_file(path.c_str(), 200, 100, map.data()));
    const bytes file = read_file(path);
    ASSERT_GE(file.size(), 64u);
    const std::uint8_t expected[26] = {'h',  'd',  'z',  'q',  'o',  'r',  0x00, 0x02, 0x01,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0xC8, 0x00,
                                       0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x01, 0x00};
    for (std::size_t i = 0; i < 26; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(file[i], expected[i]);
    }
    // The rest of the header has to be zero, not whatever happened to be in memory.
    for (std::size_t i = 26; i < 64; ++i) EXPECT_EQ(file[i], 0) << "byte " << i;
}

TEST(FloatToRgbe, KnownColours) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct rgbe_case {
        const char* name;
        float r, g, b;
        std::array<std::uint8_t, 4> expected;
    };
    // The largest component is split into a fraction in [0.5, 1) and a power of two, which all
    // three share. For "halves", 1.0 is 0.5 times 2^1: the exponent byte is 1 + 128 = 129, and the
    // mantissas are 0.5, 0.25 and 0.125 times 256, or 128, 64 and 32. Fractions are cut off, so
    // "just below one" gives 255 and not 256.
    const rgbe_case cases[] = {
        {"black", 0.0f, 0.0f, 0.0f, {0, 0, 0, 0}},
        {"below 1e-32", 9e-33f, 1e-33f, 0.0f, {0, 0, 0, 0}},
        {"halves", 1.0f, 0.5f, 0.25f, {128, 64, 32, 129}},
        {"green largest", 0.25f, 1.0f, 0.5f, {32, 128, 64, 129}},
        {"negative red", -1.0f, 0.5f, 0.25f, {0, 128, 64, 128}},
        {"all negative", -1.0f, -2.0f, -0.5f, {0, 0, 0, 0}},
        {"nan red passed over", nan, 1.0f, 0.5f, {0, 128, 64, 129}},
        {"nan blue passed over", 1.0f, 0.5f, nan, {128, 64, 0, 129}},
        {"all nan", nan, nan, nan, {0, 0, 0, 0}},
        {"just below one", 0.99999994f, 0.0f, 0.0f, {255, 0, 0, 128}},
        {"large", 1000.0f, 1.0f, 0.0f, {250, 0, 0, 138}},  // 1000 = 0.9765625 2^10
    };
    for (const rgbe_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = float_to_rgbe(c.r, c.g, c.b);
        // The casts make a failure print numbers instead of characters.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(int(got[i]), int(c.expected[i])) << i;
    }
}

// The largest component's mantissa is 128..255 for every exponent, and the
// decoded value (mantissa + 0.5) 2^(E - 136) lies within half a step of 1/256
// relative to the largest component.
TEST(FloatToRgbe, LargestMantissaStaysInRangeAndDecodes) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> unit(0.5f, 1.0f);
    std::uniform_int_distribution<int> exponent(-100, 100);
    for (int i = 0; i < 20000; ++i) {
        float v = std::ldexp(unit(gen), exponent(gen));
        // Every second value lies just below a power of two, where rounding up would give a
        // mantissa of 256 that doesn't fit in a byte.
        if (i % 2 == 0) v = std::nextafter(std::ldexp(1.0f, exponent(gen)), 0.0f);  // m near 1
        const auto e = float_to_rgbe(v, v * 0.5f, 0.0f);
        ASSERT_GE(e[0], 128) << v;
        ASSERT_LE(e[0], 255) << v;
        // The 0.5 aims at the middle of the step lost by cutting off, and 136 is the exponent
        // offset 128 plus 8 mantissa bits. An exact 1.0 is the worst case: 128.5 / 128 is off by
        // 1/256, just what the tolerance allows.
        const double decoded = (double(e[0]) + 0.5) * std::ldexp(1.0, int(e[3]) - 136);
        ASSERT_NEAR(decoded / double(v), 1.0, 1.0 / 256.0) << v;
    }
}

TEST(WriteRlePlane, KnownPlanes) {
    struct plane_case {
        const char* name;
        bytes plane;
        bytes expected;
    };
    const std::uint8_t b = 0x5A;
    // A run is written as 128 plus its length, and 127 is the longest. So 200 equal bytes become
    // 255 for the first 127 and 201 for the remaining 73.
    std::vector<plane_case> cases = {
        {"8 equal", bytes(8, b), {136, b}},
        {"200 equal", bytes(200, b), {255, b, 201, b}},
        {"1 2 3", {1, 2, 3}, {3, 1, 2, 3}},
        {"short run then run", {5, 5, 7, 7, 7, 7}, {130, 5, 132, 7}},
        {"3 equal alone", {9, 9, 9}, {131, 9}},
        {"literal then run", {1, 2, 4, 4, 4, 4, 4}, {2, 1, 2, 133, 4}},
        {"empty", {}, {}},
    };
    // Values wrap from 255 to 0, so no two neighbours are equal and no run can form.
    bytes ramp(300);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::uint8_t(i);
    bytes ramp_expected = {128};
    ramp_expected.insert(ramp_expected.end(), ramp.begin(), ramp.begin() + 128);
    ramp_expected.push_back(128);
    ramp_expected.insert(ramp_expected.end(), ramp.begin() + 128, ramp.begin() + 256);
    ramp_expected.push_back(44);
    ramp_expected.insert(ramp_expected.end(), ramp.begin() + 256, ramp.end());
    cases.push_back({"300 literals in 128, 128, 44", ramp, ramp_expected});

    for (const plane_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes got = capture_stream([&](std::FILE* f) {
            // The empty plane must succeed as well and write nothing.
            EXPECT_TRUE(write_rle_plane(f, c.plane.data(), int(c.plane.size())));
        });
        EXPECT_EQ(got, c.expected);
    }
}

TEST(WriteRlePlane, RandomPlanesRoundTrip) {
    std::mt19937 gen(42);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = int(gen() % 1000) + 1;
        bytes plane(static_cast<std::size_t>(n));
        // Few distinct values and runs of every length, 1 to 300.
        for (std::size_t i = 0; i < plane.size();) {
            // Half of the draws give a single byte, the others 1 to 300, cut to the space left.
            // With only four values, neighbouring stretches can merge into longer runs.
            const std::size_t run =
                std::min<std::size_t>(plane.size() - i, 1 + gen() % 300 * (gen() % 2));
            std::fill_n(plane.begin() + std::ptrdiff_t(i), run, std::uint8_t(gen() % 4));
            i += run;
        }
        const bytes encoded =
            capture_stream([&](std::FILE* f) { EXPECT_TRUE(write_rle_plane(f, plane.data(), n)); });
        bytes decoded(plane.size());
        std::size_t pos = 0;
        SCOPED_TRACE(trial);
        ASSERT_TRUE(decode_plane(encoded, pos, n, decoded.data()));
        // The decoder must use up the encoding exactly, which catches stray bytes at its end.
        EXPECT_EQ(pos, encoded.size());
        EXPECT_EQ(decoded, plane);
        // Never longer than all literals with one count byte per 128.
        EXPECT_LE(encoded.size(), plane.size() + (plane.size() + 127) / 128);
    }
}

// Widths 8 to 32767 use the run-length layout, others the flat one; both
// decode to float_to_rgbe of every pixel, row 0 first.
TEST_F(SkyMapFileTest, LayoutByWidthAndRoundTrip) {
    struct layout_case {
        std::uint32_t width;
        std::uint32_t height;
        bool run_length;
    };
    // The cases sit on both sides of each limit: 7 and 8, 32767 and 32768.
    const layout_case cases[] = {{7, 3, false},    {8, 3, true},      {37, 5, true},
                                 {32767, 1, true}, {32768, 1, false}, {1, 4, false}};
    for (const layout_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const auto map = random_map(c.width, c.height, c.width);
        const auto path = dir_ / "layout.hdr";
        ASSERT_TRUE(write_sky_map_file(path.c_str(), c.width, c.height, map.data()));
        const bytes file = read_file(path);
        if (c.run_length) {
            // 68 is the file header plus the first scanline's four bytes, which are checked next.
            ASSERT_GE(file.size(), 68u);
            EXPECT_EQ(file[64], 2);
            EXPECT_EQ(file[65], 2);
            EXPECT_EQ(file[66], c.width >> 8);
            EXPECT_EQ(file[67], c.width & 255);
        } else {
            EXPECT_EQ(file.size(), 64 + 4 * std::size_t(c.width) * c.height);
        }
        decoded_map m;
        ASSERT_TRUE(decode_file(file, m));
        EXPECT_EQ(m.run_length, c.run_length);
        ASSERT_EQ(m.width, c.width);
        ASSERT_EQ(m.height, c.height);
        for (std::size_t i = 0; i < m.pixels.size(); ++i) {
            // The encoding of planes loses nothing, so the four bytes must match exactly.
            const auto want = float_to_rgbe(map[3 * i], map[3 * i + 1], map[3 * i + 2]);
            ASSERT_EQ(m.pixels[i], want) << "pixel " << i;
        }
    }
}

TEST_F(SkyMapFileTest, EmptyMapsWriteOnlyTheHeader) {
    for (const auto& [w, h] :
         {std::pair{200u, 0u}, std::pair{0u, 100u}, std::pair{0u, 0u}, std::pair{7u, 0u}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        const auto path = dir_ / "empty.hdr";
        // There are no pixels to read, so the array only supplies a valid pointer.
        const float dummy[3] = {0, 0, 0};
        ASSERT_TRUE(write_sky_map_file(path.c_str(), w, h, dummy));
        const bytes file = read_file(path);
        // This holds for 200x0 as well, although its width falls in the run-length range.
        ASSERT_EQ(file.size(), 64u);
        EXPECT_EQ(le32(file, 16), w);
        EXPECT_EQ(le32(file, 20), h);
    }
}

TEST_F(SkyMapFileTest, ExistingFileIsReplaced) {
    const auto path = dir_ / "replace.hdr";
    { std::ofstream(path) << std::string(10000, 'x'); }
    const float pixel[3] = {1.0f, 0.5f, 0.25f};
    ASSERT_TRUE(write_sky_map_file(path.c_str(), 1, 1, pixel));
    const bytes file = read_file(path);
    // 64 header bytes and one flat pixel: anything left of the 10000 old bytes would show in the
    // size.
    ASSERT_EQ(file.size(), 68u);
    EXPECT_EQ(bytes(file.begin() + 64, file.end()), (bytes{128, 64, 32, 129}));
}

TEST_F(SkyMapFileTest, UnopenablePathIsReportedWithItsReason) {
    const std::string path = (dir_ / "no such folder" / "sky.hdr").string();
    const float pixel[3] = {1.0f, 1.0f, 1.0f};
    // Must exist before the call so that it collects the messages sent during it.
    qorhost::message_capture messages;
    EXPECT_FALSE(write_sky_map_file(path.c_str(), 1, 1, pixel));
    // The note about saving is expected even though the file can't be opened.
    EXPECT_NE(messages.text(qorhost::severity::note).find("Saving \"" + path + "\""),
              std::string::npos);
    const std::string error = messages.text(qorhost::severity::error);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
}

// A device that takes no bytes: the failure shows up while writing
// scanlines (large map) or when the buffered bytes are flushed (small map).
TEST(SkyMapFileFailure, FullDeviceIsReportedAsFailure) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct full_case {
        std::uint32_t width;
        std::uint32_t height;
        bool expect_perror;
    };
    // The 4x2 map takes only 64 + 32 = 96 bytes and can wait in the buffer until the flush. The
    // 5x20000 map is flat and needs 400064 bytes, so its writes fail along the way, as do those of
    // the run-length 512x256 map.
    const full_case cases[] = {{4, 2, false}, {512, 256, true}, {5, 20000, true}};
    for (const full_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const auto map = random_map(c.width, c.height, 3);
        qorhost::message_capture messages;
        ::testing::internal::CaptureStderr();
        const bool ok = write_sky_map_file("/dev/full", c.width, c.height, map.data());
        // Ends the capture before the checks, so their own output isn't swallowed.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        const std::string error = messages.text(qorhost::severity::error);
        EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        // The flag only adds a check: for the small map, text on stderr is neither required nor
        // ruled out.
        if (c.expect_perror) {
            EXPECT_NE(err.find("RGBE write error"), std::string::npos) << err;
        }
    }
}

}  // namespace
