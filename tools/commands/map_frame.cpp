#include "tools/commands/map_frame.h"

#include <host/host.h>
#include <host/shader_instance.h>

#include <cmath>
#include <sstream>

#include "tools/calendar.h"
#include "tools/commands/colour_choices.h"
#include "tools/commands/light_probe.h"
#include "tools/sequence/sequence.h"
#include "tools/tool_error.h"

namespace {

std::string triple_text(const std::array<double, 3>& v) {
    std::ostringstream s;
    s.precision(9);
    s << v[0] << ' ' << v[1] << ' ' << v[2];
    return s.str();
}

// The block's local date and hour, and universal time when the zone is
// known. With --utc-offset the block holds universal time (timezone 0).
void add_time_attributes(const qorhost::instance_block& b, const place_time_options& place_time,
                         image_write_settings& settings) {
    sequence::local_time clock;
    clock.date = {b.get<std::int32_t>("year"), b.get<std::int32_t>("month"),
                  b.get<std::int32_t>("day")};
    clock.second = std::int64_t(std::llround(double(b.get<float>("hour")) * 3600.0));
    const std::int64_t seconds = sequence::to_seconds(clock);
    std::optional<std::int64_t> ut_minus_local;
    if (place_time_options::given(place_time.utc_offset_option)) {
        const double hours = *calendar::parse_utc_offset(place_time.utc_offset);
        ut_minus_local = -std::llround(hours * 3600.0);  // the block is universal time
    } else if (b.get<std::int32_t>("timezone") >= 0) {
        ut_minus_local = std::int64_t(b.get<std::int32_t>("timezone")) * 3600;
    }
    const bool block_is_ut = place_time_options::given(place_time.utc_offset_option);
    const std::int64_t local = block_is_ut ? seconds - *ut_minus_local : seconds;
    settings.attributes.emplace_back("skylight_local_time",
                                     sequence::format_local_time(sequence::from_seconds(local)));
    settings.attributes.emplace_back("skylight_universal_time",
                                     ut_minus_local
                                         ? sequence::format_local_time(sequence::from_seconds(
                                               block_is_ut ? seconds : seconds + *ut_minus_local)) +
                                               "Z"
                                         : std::string("unknown (local solar time)"));
}

}  // namespace

std::optional<std::array<double, 3>> parse_triple(std::string_view text) {
    std::array<double, 3> v{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',');
        if ((i < 2) != (comma != std::string_view::npos)) return std::nullopt;
        const std::optional<double> item = parse_number(text.substr(0, comma));
        if (!item) return std::nullopt;
        v[i] = *item;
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

void prepare_map_choices(const qorInstaller& module, qorhost::scene& scene,
                         const qorhost::instance_block& block, image_format format,
                         const map_options& o, image_write_settings& settings) {
    const std::optional<image_colour_space> space = chosen_colour_space(o.colour_space);
    if (!space && !o.no_sun) {
        // The sky object takes the calibrated atmosphere and the stars from
        // the scene's module block: publish it (the legacy map needs no
        // build; a copy: the build may keep pointers).
        if (block.get<std::int32_t>("atmosphere") == 1 || block.get<bool>("star_map")) {
            const qorhost::instance_block copy(block);
            module.build(scene.get(), copy.data());
        }
        return;
    }
    // A .png preview is encoded from rec709-d65 whatever the space.
    const std::optional<image_colour_space> pixels =
        space && format == image_format::png ? image_colour_space::rec709_d65 : space;
    qorhost::instance_block choices = block;
    apply_colour_choices(choices, pixels, o.no_sun);
    choices.set("fast", false);  // the light records' shader needs no sky table
    module.build(scene.get(), choices.data());
    void* published = scene.repository("skylight");
    if (published == nullptr)
        throw tool_failure("the module build published no block under \"skylight\"");
    if (!space) return;

    settings.colour_space = *pixels;
    const qorhost::block_view view = block.view().over(published);
    const light_records light = scene_light_records(scene, view);
    std::ostringstream place;
    place.precision(9);
    place << "latitude " << block.get<float>("latitude") << " (north positive), longitude "
          << -block.get<float>("longitude") << " (east positive)";
    auto& a = settings.attributes;
    a.emplace_back("skylight_colour_space", image_colour_space_name(*pixels));
    a.emplace_back("skylight_place", place.str());
    add_time_attributes(block, o.place_time, settings);
    a.emplace_back("skylight_sun_direction_enu", triple_text(light.sun_direction_enu));
    a.emplace_back("skylight_sun_irradiance_rgb", triple_text(light.sun_irradiance_rgb));
    a.emplace_back("skylight_moon_direction_enu", triple_text(light.moon_direction_enu));
    a.emplace_back("skylight_moon_irradiance_rgb", triple_text(light.moon_irradiance_rgb));
}
