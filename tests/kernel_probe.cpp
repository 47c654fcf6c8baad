// The bytes of a fixed set of kernel results that need nothing beyond the
// standard library: exponentials over the whole argument range (scalar and
// array forms) and colour conversions both ways. Prints their 64-bit FNV-1a
// hash; kernel_probe_test compares it with the one recorded on x86-64, so
// that every architecture and instruction set must give the same bytes.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "atmosphere/fast_exp.h"
#include "atmosphere/spectrum.h"

namespace {

struct fnv1a {
    std::uint64_t h = 0xcbf29ce484222325u;
    template <class T>
    void add(const T& value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i) h = (h ^ p[i]) * 0x100000001b3u;
    }
};

}  // namespace

int main() {
    fnv1a hash;
    std::vector<float> xf;
    const std::uint32_t top = std::bit_cast<std::uint32_t>(89.0f);
    for (std::uint32_t bits = 0; bits < top; bits += 4093) {
        xf.push_back(std::bit_cast<float>(bits));
        xf.push_back(-std::bit_cast<float>(bits));
    }
    std::vector<float> yf(xf.size());
    fast_expf_n(xf.data(), yf.data(), xf.size());
    for (std::size_t i = 0; i < xf.size(); ++i) {
        hash.add(yf[i]);
        hash.add(fast_expf(xf[i]));
    }
    std::vector<double> xd;
    for (int i = 0; i <= 300000; ++i) xd.push_back(-709.0 + 710.0 * double(i) / 3e5);
    std::vector<double> yd(xd.size());
    fast_exp_n(xd.data(), yd.data(), xd.size());
    for (std::size_t i = 0; i < xd.size(); ++i) {
        hash.add(yd[i]);
        hash.add(fast_exp(xd[i]));
    }
    // Colour: spectra from colours on a grid, and back.
    for (int r = 0; r < 16; ++r) {
        for (int g = 0; g < 16; ++g) {
            for (int b = 0; b < 16; ++b) {
                const float rgb[3] = {float(r) * 0.37f, float(g) * 0.21f, float(b) * 0.53f};
                sky_spectrum s{};
                rgb_to_spectrum(s, rgb);
                float back[3];
                spectrum_to_rgb(s, back);
                hash.add(s);
                hash.add(back);
            }
        }
    }
    std::printf("%016llx\n", static_cast<unsigned long long>(hash.h));
    return 0;
}
