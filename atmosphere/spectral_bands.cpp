// Band-centre tables of spectral_bands.h.
#include "atmosphere/spectral_bands.h"

namespace {

// lambda^-4 of a single-precision band centre, in double: 1 / (l l l l)
// multiplied from the left, so the table is reproducible to the last bit.
constexpr double inverse_fourth_power(float lambda_m) {
    const double l = double(lambda_m);
    return 1.0 / (l * l * l * l);
}

}  // namespace

// clang-format off
constexpr float sky_band_centre_m[sky_bands] = {
    380e-9f, 390e-9f, 400e-9f, 410e-9f, 420e-9f, 430e-9f, 440e-9f, 450e-9f,
    460e-9f, 470e-9f, 480e-9f, 490e-9f, 500e-9f, 510e-9f, 520e-9f, 530e-9f,
    540e-9f, 550e-9f, 560e-9f, 570e-9f, 580e-9f, 590e-9f, 600e-9f, 610e-9f,
    620e-9f, 630e-9f, 640e-9f, 650e-9f, 660e-9f, 670e-9f, 680e-9f, 690e-9f,
    700e-9f, 710e-9f, 720e-9f, 730e-9f, 740e-9f, 750e-9f, 760e-9f, 770e-9f,
};

#define SKY_INV4(i) inverse_fourth_power(sky_band_centre_m[i])
constexpr double sky_inverse_fourth_power[sky_bands] = {
    SKY_INV4(0),  SKY_INV4(1),  SKY_INV4(2),  SKY_INV4(3),  SKY_INV4(4),  SKY_INV4(5),
    SKY_INV4(6),  SKY_INV4(7),  SKY_INV4(8),  SKY_INV4(9),  SKY_INV4(10), SKY_INV4(11),
    SKY_INV4(12), SKY_INV4(13), SKY_INV4(14), SKY_INV4(15), SKY_INV4(16), SKY_INV4(17),
    SKY_INV4(18), SKY_INV4(19), SKY_INV4(20), SKY_INV4(21), SKY_INV4(22), SKY_INV4(23),
    SKY_INV4(24), SKY_INV4(25), SKY_INV4(26), SKY_INV4(27), SKY_INV4(28), SKY_INV4(29),
    SKY_INV4(30), SKY_INV4(31), SKY_INV4(32), SKY_INV4(33), SKY_INV4(34), SKY_INV4(35),
    SKY_INV4(36), SKY_INV4(37), SKY_INV4(38), SKY_INV4(39),
};
#undef SKY_INV4
// clang-format on
