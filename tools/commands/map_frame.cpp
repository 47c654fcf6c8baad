#include "tools/commands/map_frame.h"

#include <host/host.h>

#include <charconv>
#include <cmath>
#include <sstream>
#include <system_error>

std::optional<std::array<double, 3>> parse_triple(std::string_view text) {
    std::array<double, 3> v{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',');
        if ((i < 2) != (comma != std::string_view::npos)) return std::nullopt;
        std::string_view item = text.substr(0, comma);
        if (!item.empty() && item.front() == '+') item.remove_prefix(1);
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v[i]);
        if (ec != std::errc{} || end != item.data() + item.size() || item.empty() ||
            !std::isfinite(v[i])) {
            return std::nullopt;
        }
        if (i < 2) text.remove_prefix(comma + 1);
    }
    return v;
}

std::string map_description(const qorhost::instance_block& b) {
    std::ostringstream s;
    s << "sky map: latitude " << b.get<float>("latitude") << " (north positive), longitude "
      << b.get<float>("longitude") << " (west positive), " << b.get<std::int32_t>("year") << '-'
      << b.get<std::int32_t>("month") << '-' << b.get<std::int32_t>("day") << " hour "
      << b.get<float>("hour") << " timezone " << b.get<std::int32_t>("timezone") << ", turbidity "
      << b.get<float>("turbidity") << ", scale " << b.get<float>("scale");
    return s.str();
}

image_write_settings map_image_settings(const qorhost::instance_block& block,
                                        const map_options& o) {
    image_write_settings settings;
    settings.threads = o.threads;
    settings.exposure = o.exposure;
    settings.compression = *exr_compression_named(o.exr_compression);
    settings.memory = pixel_memory::reuse;  // the map is not needed after the write
    settings.description = map_description(block);
    return settings;
}

void set_up_sky_object(qorSky& sky, const qorhost::instance_block& block, const map_options& o) {
    sky.latitude = block.get<float>("latitude");
    sky.longitude = block.get<float>("longitude");  // west positive, as in the block
    sky.timezone = block.get<std::int32_t>("timezone");
    sky.year = block.get<std::int32_t>("year");
    sky.month = block.get<std::int32_t>("month");
    sky.day = block.get<std::int32_t>("day");
    sky.hour = block.get<float>("hour");
    sky.scale = block.get<float>("scale");
    sky.turbidity = block.get<float>("turbidity");
    // The sun's size and the ground are the sky object's own settings; the
    // module block has no parameters for them.
    sky.sun_scale = place_time_options::given(o.sun_scale_option) ? o.sun_scale : 1.0f;
    for (int c = 0; c < 3; ++c) sky.ground_colour[c] = 0.0f;
    if (!o.ground.empty()) {
        const auto g = parse_triple(o.ground);
        for (std::size_t c = 0; c < 3; ++c) sky.ground_colour[c] = float((*g)[c]);
    }
    sky.ground_flag = o.ground_mode ? 1 : 0;
    if (!o.sun.empty()) {
        // set_sun_direction takes the host's axes and stores (in0, in2, -in1)
        // in the sky frame; hand it (x, -z, y) so that the sun stands at the
        // sky-frame direction (x, y, z) given.
        const auto s = *parse_triple(o.sun);
        const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        const double host_axes[3] = {s[0] / length, -s[2] / length, s[1] / length};
        sky.set_sun_direction(host_axes);
    }
}
