// The plug-in frame: entry point, installers, parameter tables and the
// layouts the host derives from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "moon/hapke.h"
#include "moon/minnaert.h"
#include "plugin/entry_guard.h"
#include "plugin/installers.h"
#include "plugin/sky_object.h"
#include "records/skylight_params.h"
#include "shader/skylight_shader.h"

// Checks the contract between the plug-in and the host that loads it. Part of the tests compare
// the offsets the host works out from the parameter records with the real offsets of the
// structures, then construct instances in raw memory and read back what was written. Others drive
// the entry point on one or several scenes, from the linked code and from the loaded module, and
// look at which installers and sky objects each scene ends up with. The last part feeds throwing
// operations to the guard that stands between the plug-in and the host. Installers are shared by
// the whole process, so these tests compare them by address.
extern "C" int qor_initialize(qorScene* scene);

namespace {

// One expected position: a parameter name as it stands in the records, and the byte offset of that
// field from the start of the instance. The name is a borrowed pointer, which is enough for the
// string literals used here.
struct field_case {
    const char* name;
    std::size_t offset;
};

// Counts the records before the terminator, which is not included, so t[n] is the end record
// itself. The table must have one: without a qor_type_end record the loop runs past the array.
std::size_t table_length(const qor_parameter_record* t) {
    std::size_t n = 0;
    while (t[n].type != qor_type_end) ++n;
    return n;
}

// Every offset the host derives from the records must be where the module's
// own structure keeps the field.
void expect_layout(const qorInstaller& installer, const std::vector<field_case>& fields) {
    const auto layout = qorhost::layout_of(installer);
    for (const field_case& f : fields) {
        SCOPED_TRACE(f.name);
        // The search does not stop at a hit, so with two records of one name the later one is
        // compared. A null pointer after the loop means that the table has no such parameter.
        const qorhost::parameter_layout* found = nullptr;
        for (const auto& p : layout)
            if (p.name == f.name) found = &p;
        // The assertion leaves only this helper, since gtest's ASSERT macros return from the
        // function they stand in. The fields after a missing name go unchecked, but the calling
        // test carries on.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->offset, f.offset);
    }
}

// One token gives both the record name and the structure member, so a misspelt member fails to
// compile and a renamed record fails the lookup. Internal fields cannot use it, because their
// record names carry an underscore that the members lack.
#define MODULE_FIELD(name) \
    field_case { #name, offsetof(skylight_params, name) }
// Offsets count from the start of the whole shader object, not from its parameter block, which is
// why they can be compared with the host's layout directly and used as indices into raw instance
// memory.
#define SHADER_FIELD(name) \
    field_case { #name, SKYLIGHT_SHADER_OFFSET(name) }

// The module block is a plain structure that starts with its parameters, so its first offset is 0
// and the host's view must fill it from end to end. A field added to the structure without a
// record, or the other way round, shifts what follows and fails here.
TEST(ParameterTables, ModuleOffsetsFollowTheAlignmentRule) {
    const qorInstaller& installer = the_skylight_installer();
    EXPECT_EQ(installer.parameter_offset(), 0u);
    EXPECT_EQ(installer.instance_size(), sizeof(skylight_params));
    // The 44 parameters of the block's first part, placeholder rows for the
    // internal fields, and the appended parameters after them.
    const std::vector<field_case> internal = {
        {"_inv_width", offsetof(skylight_params, inv_width)},
        {"_inv_height", offsetof(skylight_params, inv_height)},
        {"_inverse_transform", offsetof(skylight_params, inverse_transform)},
        {"_sundir_transformed", offsetof(skylight_params, sundir_transformed)},
        {"_moondir_transformed", offsetof(skylight_params, moondir_transformed)},
        {"_ground_rgb", offsetof(skylight_params, ground_rgb)},
        {"_ground_rgb_scaled", offsetof(skylight_params, ground_rgb_scaled)},
        {"_ground_mode", offsetof(skylight_params, ground_mode)},
        {"_sun_scale", offsetof(skylight_params, sun_scale)},
    };
    // These follow the internal fields, so the records for those fields must stay in the table:
    // dropping one would make the host place all of these too early.
    const std::vector<field_case> appended = {MODULE_FIELD(ephemeris),
                                              MODULE_FIELD(atmosphere),
                                              MODULE_FIELD(aerosol_tau550),
                                              MODULE_FIELD(angstrom_alpha),
                                              MODULE_FIELD(aerosol_scale_height),
                                              MODULE_FIELD(aerosol_ssa),
                                              MODULE_FIELD(aerosol_g),
                                              MODULE_FIELD(ozone_du),
                                              MODULE_FIELD(molecular_profile),
                                              MODULE_FIELD(ground_albedo),
                                              MODULE_FIELD(no_sun_disc),
                                              MODULE_FIELD(colour_space),
                                              MODULE_FIELD(star_psf_arcmin)};
    // 44 + 9 + 13 = 66 rows: indices 0 to 43 are the first part, 44 to 52 the internal fields and
    // 53 to 65 the appended parameters.
    const std::size_t rows = 44 + internal.size() + appended.size();
    EXPECT_EQ(table_length(installer.parameter_info()), rows);
    const auto layout = qorhost::layout_of(installer);
    // Must stop the test on a mismatch, since the fixed indices used further down would otherwise
    // read outside the vector.
    ASSERT_EQ(layout.size(), rows);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        SCOPED_TRACE(layout[i].name);
        // Checks both directions at once: a row has a leading underscore exactly when its index is
        // from 44 to 52. An internal row that lost its underscore fails, and so does a public one
        // that gained it.
        EXPECT_EQ(layout[i].name.starts_with('_'), i >= 44 && i < 44 + internal.size());
    }
    expect_layout(installer, internal);
    expect_layout(installer, appended);
    // The placeholder rows end where the appended parameters begin, and the
    // last row ends with the block (but for the padding to its alignment).
    EXPECT_EQ(layout[44 + internal.size() - 1].offset + layout[44 + internal.size() - 1].size,
              offsetof(skylight_params, ephemeris));
    const std::size_t last_end = layout.back().offset + layout.back().size;
    const std::size_t align = alignof(skylight_params);
    // Rounds the end up to the next multiple of the alignment, as the compiler does for the size
    // of a structure. With an alignment of 8, an end at 20 gives (20 + 7) / 8 * 8 = 24, and an end
    // at 24 stays 24.
    EXPECT_EQ((last_end + align - 1) / align * align, sizeof(skylight_params));
    // The 44 parameters of the first part. They are looked up by name, so the order of this list
    // does not matter; their order in the table is held by the offsets.
    expect_layout(installer, {MODULE_FIELD(latitude),       MODULE_FIELD(longitude),
                              MODULE_FIELD(timezone),       MODULE_FIELD(year),
                              MODULE_FIELD(month),          MODULE_FIELD(day),
                              MODULE_FIELD(hour),           MODULE_FIELD(mode),
                              MODULE_FIELD(scale),          MODULE_FIELD(turbidity),
                              MODULE_FIELD(directionality), MODULE_FIELD(fast),
                              MODULE_FIELD(reflection_map), MODULE_FIELD(area_light),
                              MODULE_FIELD(area_samples),   MODULE_FIELD(multi),
                              MODULE_FIELD(num_scat),       MODULE_FIELD(sun_dw),
                              MODULE_FIELD(sundir),         MODULE_FIELD(eccliptic_normal),
                              MODULE_FIELD(moondir),        MODULE_FIELD(moon_dist),
                              MODULE_FIELD(moon_radius),    MODULE_FIELD(moon_fraction),
                              MODULE_FIELD(sun_spectrum),   MODULE_FIELD(star_map),
                              MODULE_FIELD(star_frames),    MODULE_FIELD(return_alpha),
                              MODULE_FIELD(add_zodiacal),   MODULE_FIELD(add_extra),
                              MODULE_FIELD(earth_shadow),   MODULE_FIELD(sky_photons),
                              MODULE_FIELD(photons),        MODULE_FIELD(skymap),
                              MODULE_FIELD(exposure_time),  MODULE_FIELD(add_moon),
                              MODULE_FIELD(fisheye),        MODULE_FIELD(offcenter),
                              MODULE_FIELD(vis_steps),      MODULE_FIELD(ray_steps),
                              MODULE_FIELD(transform),      MODULE_FIELD(save),
                              MODULE_FIELD(width),          MODULE_FIELD(height)});
    // The first part's last parameter ends where the internal fields begin.
    EXPECT_EQ(layout[43].offset + layout[43].size, offsetof(skylight_params, inv_width));
}

// The shader is a polymorphic object, so its parameters start behind the 8 bytes of the
// virtual-table pointer and the host has to add that start to what it derives from the records.
TEST(ParameterTables, ShaderOffsetsFollowTheAlignmentRule) {
    const qorInstaller& installer = the_skylight_shader_installer();
    EXPECT_EQ(installer.parameter_offset(), 8u);  // after the virtual-table pointer
    // The same number sizes the raw buffer in the shader instance test below; the two must change
    // together.
    EXPECT_EQ(installer.instance_size(), 776u);
    // Every entry but the two internal ones lies in table order.
    expect_layout(installer, {SHADER_FIELD(latitude),
                              SHADER_FIELD(longitude),
                              SHADER_FIELD(timezone),
                              SHADER_FIELD(year),
                              SHADER_FIELD(month),
                              SHADER_FIELD(day),
                              SHADER_FIELD(hour),
                              SHADER_FIELD(scale),
                              SHADER_FIELD(turbidity),
                              SHADER_FIELD(directionality),
                              SHADER_FIELD(fast),
                              SHADER_FIELD(area_light),
                              SHADER_FIELD(multi),
                              SHADER_FIELD(num_scat),
                              SHADER_FIELD(area_dist),
                              SHADER_FIELD(area_radius),
                              SHADER_FIELD(area_samples1d),
                              SHADER_FIELD(area_samples),
                              SHADER_FIELD(sundir),
                              SHADER_FIELD(moondir),
                              SHADER_FIELD(_center),
                              SHADER_FIELD(_vx),
                              SHADER_FIELD(_vy),
                              SHADER_FIELD(_world_center),
                              SHADER_FIELD(_eccliptic_normal),
                              SHADER_FIELD(_has_normal),
                              SHADER_FIELD(world_radius),
                              SHADER_FIELD(_earth_radius),
                              SHADER_FIELD(_atm_height),
                              SHADER_FIELD(_atm_radius),
                              SHADER_FIELD(_molecular_scale_height),
                              SHADER_FIELD(_aerosol_scale_height),
                              SHADER_FIELD(_M),
                              SHADER_FIELD(_ior_air),
                              SHADER_FIELD(_theta_res),
                              SHADER_FIELD(_phi_res),
                              SHADER_FIELD(_sun_flux_rgb),
                              SHADER_FIELD(_sun_photon),
                              SHADER_FIELD(_sun_irrad_rgb),
                              SHADER_FIELD(_moon_irrad_rgb),
                              SHADER_FIELD(_sky_spectral_data),
                              SHADER_FIELD(_skymap),
                              SHADER_FIELD(_steps),
                              SHADER_FIELD(_sky_ts_id),
                              SHADER_FIELD(return_alpha),
                              SHADER_FIELD(add_zodiacal),
                              SHADER_FIELD(add_extra),
                              SHADER_FIELD(reflection_map),
                              SHADER_FIELD(earth_shadow),
                              SHADER_FIELD(sky_photons),
                              SHADER_FIELD(add_moon),
                              SHADER_FIELD(fisheye),
                              SHADER_FIELD(offcenter),
                              SHADER_FIELD(vis_steps),
                              SHADER_FIELD(ray_steps),
                              SHADER_FIELD(transform),
                              SHADER_FIELD(sky_frac),
                              SHADER_FIELD(sky_power)});
    const qor_parameter_record* t = installer.parameter_info();
    const std::size_t n = table_length(t);
    // The 58 fields listed above and the two internal entries make 60. The assertion also protects
    // the next lines, where n - 2 would wrap around for a table of fewer than two rows.
    ASSERT_EQ(n, 60u);
    EXPECT_STREQ(t[n - 2].name, "_precomputing");
    EXPECT_STREQ(t[n - 1].name, "_astro");
}

// The moon shaders are polymorphic classes with a fixed layout shared with
// the host; GCC supports offsetof on them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
TEST(ParameterTables, MoonShaderLayouts) {
    // The braces list the parameters by hand because offsetof needs the class as well as the
    // member, and two classes are involved. The names must match the records letter for letter.
    expect_layout(the_hapke_installer(), {{"g", offsetof(hapke, g)},
                                          {"f", offsetof(hapke, f)},
                                          {"albedo", offsetof(hapke, albedo)}});
    expect_layout(the_minnaert_installer(),
                  {{"k", offsetof(minnaert, k)}, {"albedo", offsetof(minnaert, albedo)}});
    // Sizes are written as plain numbers, so that any change to a class layout shows up here even
    // when the offsets of its parameters stay the same.
    EXPECT_EQ(the_hapke_installer().instance_size(), 80u);
    EXPECT_EQ(the_minnaert_installer().instance_size(), 56u);
    EXPECT_EQ(the_moongeo_installer().instance_size(), 208u);
    // This type takes no parameters: its table is there but starts with the terminator, so the
    // length is 0.
    EXPECT_EQ(table_length(the_moongeo_installer().parameter_info()), 0u);
}
#pragma GCC diagnostic pop

// Walks the tables that have parameters and checks what a reader of the records relies on: texts
// that are not null, and reserved members that are null or zero.
TEST(ParameterTables, RecordsAreWellFormedAndStable) {
    for (const qor_parameter_record* t :
         {the_skylight_installer().parameter_info(),
          the_skylight_shader_installer().parameter_info(), the_hapke_installer().parameter_info(),
          the_minnaert_installer().parameter_info()}) {
        // Declared outside the loop because it is used afterwards: when the loop ends, t[i] is the
        // terminator, whose texts must be empty strings and not null pointers.
        std::size_t i = 0;
        for (; t[i].type != qor_type_end; ++i) {
            SCOPED_TRACE(t[i].name);
            EXPECT_NE(t[i].name, nullptr);
            EXPECT_NE(t[i].description, nullptr);
            EXPECT_EQ(t[i].reserved_pointer, nullptr);
            EXPECT_EQ(t[i].reserved_word, 0u);
        }
        EXPECT_STREQ(t[i].name, "");
        EXPECT_STREQ(t[i].description, "");
    }
    // Descriptions that are their own names.
    const qor_parameter_record* m = the_skylight_installer().parameter_info();
    // Picked by position, so these lines also pin the order of the table: a row inserted in front
    // of them moves the expected texts.
    for (int i : {3, 4, 5, 6, 7}) EXPECT_STREQ(m[i].name, m[i].description);
    EXPECT_STREQ(m[11].description, "fast rendering on|off");
}

// Builds the block in dirty memory and compares it byte for byte with a block filled in by hand,
// so a default that is changed, added or forgotten on one side fails the test.
TEST(ModuleBlock, ConstructGivesTheDefaults) {
    std::array<unsigned char, sizeof(skylight_params)> memory;
    memory.fill(0xAB);  // construct must clear what it does not set
    // The instance is built in the caller's memory and the same address comes back, so construct
    // allocates no block of its own.
    void* result = the_skylight_installer().construct(nullptr, memory.data());
    ASSERT_EQ(result, memory.data());
    skylight_params b;
    // Copied out instead of cast, because a byte array promises neither the alignment of the
    // structure nor the right to read it through another type.
    std::memcpy(&b, memory.data(), sizeof b);

    skylight_params expected;
    // Sets the padding to zero as well, which the byte comparison at the end needs. Fields not
    // assigned below are thereby expected to be zero.
    std::memset(&expected, 0, sizeof expected);
    expected.latitude = 45.0f;
    expected.longitude = 15.0f;
    // The value -1 stands for no zone: the hour is then read as local mean solar time.
    expected.timezone = -1;
    expected.year = 2015;
    expected.month = 3;
    expected.day = 14;
    expected.hour = 15.9f;
    expected.scale = 1.0f;
    expected.turbidity = 2.0f;
    expected.directionality = 0.85f;
    expected.fast = 1;
    expected.area_samples = 9;
    expected.num_scat = 1;
    expected.sun_dw = 6.763529e-05f;
    expected.moon_radius = 1734000.0f;
    expected.star_frames = 1;
    expected.sky_photons = 1;
    expected.photons = -1;
    expected.exposure_time = 0.5f;
    expected.add_moon = 1;
    expected.vis_steps = 20;
    expected.ray_steps = 100;
    // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so the default transform is the
    // identity. The inverse is not set here and is expected to be all zeros after construct.
    for (int i = 0; i < 4; ++i) expected.transform[5 * i] = 1.0;
    expected.width = 200;
    expected.height = 100;
    // The only one of the internal fields with a default other than zero. The reciprocal sizes
    // stay 0 although width and height are set, so construct does not derive them.
    expected.sun_scale = 1.0f;
    expected.aerosol_tau550 = 0.1f;
    expected.angstrom_alpha = 1.3f;
    expected.aerosol_scale_height = 1250.0f;
    expected.aerosol_ssa = 0.95f;
    expected.aerosol_g = 0.7f;
    expected.ozone_du = 300.0f;
    expected.molecular_profile = 1;
    expected.ground_albedo = 0.2f;
    expected.star_psf_arcmin = 4.0f;
    // Byte comparison covers every field, padding included.
    EXPECT_EQ(std::memcmp(&b, &expected, sizeof b), 0);
}

// Unlike the module block, the shader is not cleared by construct. The fill pattern shows which
// bytes were written: a default of zero can be seen only because the memory was not zero before.
TEST(ShaderInstance, ConstructWritesOnlyItsDefaults) {
    // Alignment of 8 is needed for the virtual-table pointer at the start of the object.
    alignas(8) std::array<unsigned char, 776> memory;
    memory.fill(0x5A);
    auto* shader = static_cast<skylight_shader*>(
        the_skylight_shader_installer().construct(nullptr, memory.data()));
    const skylight_shader_params& p = shader->params;
    EXPECT_EQ(p.area_dist, 1000.0f);
    EXPECT_EQ(p.area_radius, 4.6f);
    EXPECT_EQ(p.area_samples, 9);
    EXPECT_EQ(p.area_light, 0);
    EXPECT_EQ(p.sundir[2], 0.0);
    EXPECT_EQ(p._center[2], -6.3e6);
    EXPECT_EQ(p._M, 2.688e25f);
    // Widening the float shows exactly which value is stored: 2.688e25 has no exact float, and the
    // nearest one is 2.688000055671318e+25. The next line does the same for the refractive index.
    EXPECT_EQ(double(p._M), 2.688000055671318e+25);
    EXPECT_EQ(double(p._ior_air), 1.0002919435501099);
    EXPECT_EQ(p._skymap, nullptr);
    // Fields construct does not name keep the host's bytes.
    EXPECT_EQ(memory[SKYLIGHT_SHADER_OFFSET(latitude)], 0x5A);
    // Only the first byte of each field is looked at, which is enough to show that no default was
    // stored there, as long as that default would not itself begin with 0x5A.
    EXPECT_EQ(memory[SKYLIGHT_SHADER_OFFSET(turbidity)], 0x5A);
    EXPECT_EQ(memory[SKYLIGHT_SHADER_OFFSET(_precomputing)], 0x5A);
    // The object lives in a local array, so its destructor is called by hand and nothing is
    // deleted.
    shader->~skylight_shader();
}

// Runs the entry point linked into this test on two scenes in turn. Equal addresses mean a shared
// installer, different ones a separate object for each scene.
TEST(EntryPoint, TwoScenesShareInstallersAndGetTheirOwnSky) {
    qorhost::scene a, b;
    EXPECT_EQ(qor_initialize(a), qor_initialize(b));
    ASSERT_EQ(a.modules().size(), 1u);
    ASSERT_EQ(b.modules().size(), 1u);
    EXPECT_EQ(a.modules()[0], b.modules()[0]);
    EXPECT_EQ(a.modules()[0], &the_skylight_installer());
    EXPECT_EQ(a.shader("skylight"), b.shader("skylight"));
    EXPECT_EQ(a.shader("skylight"), &the_skylight_shader_installer());
    ASSERT_NE(a.sky(), nullptr);
    ASSERT_NE(b.sky(), nullptr);
    EXPECT_NE(a.sky(), b.sky());
    // The moon types come only with the module build.
    EXPECT_EQ(a.shader("hapke"), nullptr);
    EXPECT_EQ(a.shader("minnaert"), nullptr);
    EXPECT_EQ(a.geometry("moongeo"), nullptr);
}

// Scenes prepared at once on several threads, each entering the loaded
// module (its own copy of the code, first used here: ctest runs every test
// in a process of its own): every scene gets the one module installer and
// the one "skylight" installer, whose table is a single array built once,
// and a sky object of its own.
TEST(EntryPoint, ScenesEnteredConcurrentlyShareOneSetOfInstallers) {
    // Declared before the scenes and so destroyed after them, because the scenes keep pointers to
    // installers that live in the loaded code.
    const qorhost::module module(SKYLIGHT_MODULE_PATH);
    constexpr std::size_t scene_count = 12;
    std::vector<std::unique_ptr<qorhost::scene>> scenes;
    for (std::size_t i = 0; i < scene_count; ++i)
        scenes.push_back(std::make_unique<qorhost::scene>());
    // Sized in advance so that each thread writes only its own element and no lock is needed.
    // Appending from the threads would be a data race.
    std::vector<const qor_parameter_record*> tables(scene_count, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < scene_count; ++i) {
        // The index is captured by value; by reference, a thread would read the loop counter while
        // the loop changes it.
        threads.emplace_back([&, i] {
            module.initialize(scenes[i]->get());
            const std::vector<const qorInstaller*> modules = scenes[i]->modules();
            // Guards the index on the worker thread. If the count is wrong the element stays null,
            // and the main thread reports the count after the join.
            if (modules.size() == 1) tables[i] = modules[0]->parameter_info();
        });
    }
    // All threads must have finished before the results are read. The join also orders their
    // writes before the reads below.
    for (auto& t : threads) t.join();

    // Uses at() so that a scene without a module throws and fails the test instead of reading an
    // empty vector.
    const qorInstaller* installer = scenes[0]->modules().at(0);
    const qorInstaller* shader = scenes[0]->shader("skylight");
    ASSERT_NE(shader, nullptr);
    std::vector<const qorSky*> skies;
    for (std::size_t i = 0; i < scene_count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(scenes[i]->modules().size(), 1u);
        EXPECT_EQ(scenes[i]->modules()[0], installer);
        EXPECT_EQ(scenes[i]->shader("skylight"), shader);
        EXPECT_EQ(tables[i], tables[0]);
        ASSERT_NE(scenes[i]->sky(), nullptr);
        skies.push_back(scenes[i]->sky());
    }
    // Sorting brings equal pointers together, so unique returns the end only when all 12 sky
    // objects differ.
    std::sort(skies.begin(), skies.end());
    EXPECT_EQ(std::unique(skies.begin(), skies.end()), skies.end());
    // The loaded module's table is the module's table, not a copy in the
    // making: the same records as the code linked into this test.
    const qor_parameter_record* linked = the_skylight_installer().parameter_info();
    ASSERT_EQ(table_length(tables[0]), table_length(linked));
    for (std::size_t k = 0; k < table_length(linked); ++k) {
        // Names are compared as text, because the loaded module and this test hold separate copies
        // of the strings at different addresses.
        EXPECT_STREQ(tables[0][k].name, linked[k].name);
        EXPECT_EQ(tables[0][k].type, linked[k].type);
    }
}

// Repeated registration must be harmless: each call reaches the scene, as the counts of 2 show,
// but the name still leads to the same installer.
TEST(EntryPoint, RegisteringMoonTypesAgainReusesTheInstallers) {
    qorhost::scene s;
    register_moon_types(s);
    register_moon_types(s);
    EXPECT_EQ(s.shader("minnaert"), &the_minnaert_installer());
    EXPECT_EQ(s.shader("hapke"), &the_hapke_installer());
    EXPECT_EQ(s.geometry("moongeo"), &the_moongeo_installer());
    EXPECT_EQ(s.shader_registrations("hapke"), 2);
    EXPECT_EQ(s.geometry_registrations("moongeo"), 2);
}

// The loadable module must export its entry point and nothing else, under
// the plain C name.
TEST(LoadableModule, ExportsOnlyTheEntryPoint) {
    // The option -D lists the dynamic symbols, and --defined-only leaves out those the module
    // imports from elsewhere.
    const std::string command = std::string("nm -D --defined-only ") + SKYLIGHT_MODULE_PATH;
    // With pclose as the deleter the pipe is closed on every way out, including a failed
    // assertion. A null pipe is never passed to it.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        // The name is the last column: from "0000000000001a2b T qor_initialize" the part after the
        // last space is kept. A line without a space is taken whole.
        const auto space = s.rfind(' ');
        symbols.push_back(space == std::string::npos ? s : s.substr(space + 1));
    }
    // An empty list fails too, so a command that could not run does not pass for a module that
    // exports nothing.
    ASSERT_EQ(symbols.size(), 1u) << "exported: " << ::testing::PrintToString(symbols);
    EXPECT_EQ(symbols[0], "qor_initialize");
}

TEST(LoadableModule, LoadsAndInitialisesAScene) {
    qorhost::module module(SKYLIGHT_MODULE_PATH);
    qorhost::scene s;
    module.initialize(s);
    ASSERT_EQ(s.modules().size(), 1u);
    const qorInstaller* installer = s.modules()[0];
    // Compares the size reported by the loaded module with the structure compiled into this test,
    // which catches the two being built from different layouts.
    EXPECT_EQ(installer->instance_size(), sizeof(skylight_params));
    EXPECT_NE(s.shader("skylight"), nullptr);
    EXPECT_NE(s.sky(), nullptr);
}

}  // namespace

namespace {

// Whatever escapes an operation the host called becomes a message and the
// operation's failure value; nothing unwinds into the host.
TEST(EntryGuard, ExceptionsBecomeMessagesAndTheFailureValue) {
    struct escape_case {
        const char* name;
        // Held as std::function so that lambdas of different types fit into one array.
        std::function<int()> body;
        const char* message;
    };
    // The lambdas state their return type because they only throw: it would otherwise be deduced
    // as void and would not fit a function returning int. std::bad_alloc is itself a
    // std::exception, so its own message shows that it is told apart from the general case.
    const escape_case cases[] = {
        {"heap exhausted", []() -> int { throw std::bad_alloc(); }, "Out of memory!\n"},
        {"standard exception", []() -> int { throw std::runtime_error("no sky"); },
         "module build: no sky\n"},
        {"anything else", []() -> int { throw 42; }, "module build: unexpected failure\n"},
    };
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the text compared holds only the message of that case.
        qorhost::message_capture messages;
        EXPECT_EQ(guarded_entry("module build", -7, c.body), -7);
        EXPECT_EQ(messages.text(qorhost::severity::error), c.message);
    }
    qorhost::message_capture messages;
    // A body that succeeds gives its own result, 3, and not the failure value -7.
    EXPECT_EQ(guarded_entry("module build", -7, [] { return 3; }), 3);
    bool ran = false;
    // An operation without a result needs no failure value, so this form takes only the name and
    // the body.
    guarded_entry("sky map", [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(messages.count(qorhost::severity::error), 0u);
}

}  // namespace
