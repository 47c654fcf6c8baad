// The sky tables the `skylight` instances of a scene share: one table per
// set of inputs, one reference per instance, freed by the last, through
// every order of init and exit and across a second module build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "shader/shader_state.h"
#include "shader/sky_table_record.h"
#include "support/skylight_scene.h"

namespace {

using qorhost::message_capture;
using skytest::params_of;
using skytest::skylight_scene;

// Cheap tables: few steps along each path.
const std::vector<std::string> cheap_module = {"ray_steps=4", "vis_steps=2", "fast=0"};

// The module built once more on the scene, as a renderer does after an edit.
void build_module_again(skylight_scene& scene,
                        const std::vector<std::string>& settings = cheap_module) {
    const qorInstaller& installer = *scene.scene.modules().front();
    std::vector<unsigned char> block(installer.instance_size());
    installer.construct(nullptr, block.data());
    qorhost::parameter_assigner assigner(installer);
    for (const std::string& s : settings) ASSERT_EQ(assigner.assign(block.data(), s), "");
    ASSERT_EQ(installer.build(scene.scene, block.data()), 0);
}

// A secondary ray's sky, read from the instance's table.
std::vector<float> table_sky(const qorhost::shader_instance& s, qorScene* scene) {
    std::vector<float> out;
    const double directions[][3] = {{0.0, 0.6, 0.8}, {0.8, 0.0, 0.6}, {0.0, 0.0, 1.0}};
    for (const auto& d : directions) {
        qorhost::random_sampler sampler(3);
        const double origin[3]{};
        qorRay ray = qorhost::environment_ray(scene, sampler, origin, d);
        ray.indirect_level = 1;
        float result[40]{};
        s.shader().eval(result, ray);
        out.insert(out.end(), result, result + 3);
    }
    return out;
}

// Instance settings: the first two build the same table, the third has a
// sun of its own and so a table of its own.
const std::vector<std::string> instance_settings[] = {{}, {}, {"sundir=0.6,0,0.8"}};

constexpr int rebuild = -1;
struct event {
    int instance;  // rebuild for a second module build
    bool init;
};

// Every interleaving of "init i" before "exit i" for the instances.
void interleavings(std::vector<int>& state, std::vector<event>& now,
                   std::vector<std::vector<event>>& all) {
    bool done = true;
    for (std::size_t i = 0; i < state.size(); ++i) {
        if (state[i] == 2) continue;
        done = false;
        now.push_back({int(i), state[i] == 0});
        ++state[i];
        interleavings(state, now, all);
        --state[i];
        now.pop_back();
    }
    if (done) all.push_back(now);
}

std::string describe(const std::vector<event>& events) {
    std::string text;
    for (const event& e : events) {
        if (!text.empty()) text += ", ";
        text += e.instance == rebuild ? std::string("build")
                                      : (e.init ? "init " : "exit ") + std::to_string(e.instance);
    }
    return text;
}

// The tables a block lists.
std::vector<const sky_table_record*> listed(const skylight_params* block) {
    std::vector<const sky_table_record*> tables;
    if (block == nullptr) return tables;
    for (auto* t = static_cast<const sky_table_record*>(block->skymap); t != nullptr; t = t->next)
        tables.push_back(t);
    return tables;
}

// Runs one order of events; checks after every step that each live
// instance still sees the sky it saw when it was initialised, from a table
// the scene lists once with one reference per holder, and at the end that
// the heap holds only the published blocks.
void run_order(const std::vector<int>& instances, const std::vector<event>& events) {
    SCOPED_TRACE(describe(events));
    message_capture quiet;
    const std::size_t heap_before = qorhost::live_allocations();
    std::size_t builds = 0;
    {
        skylight_scene scene(true, cheap_module);
        ++builds;
        std::vector<std::unique_ptr<qorhost::shader_instance>> live(instances.size());
        // What each instance saw at its init, by instance (a map: GCC 12
        // reports a false -Wfree-nonheap-object for a vector of vectors here
        // under -O2 -fsanitize=thread).
        std::map<std::size_t, std::vector<float>> seen;
        for (const event& e : events) {
            if (e.instance == rebuild) {
                build_module_again(scene);
                ++builds;
            } else if (e.init) {
                const auto i = std::size_t(e.instance);
                live[i] = scene.init_shader(instance_settings[instances[i]]);
                seen[i] = table_sky(*live[i], scene.scene);
                ASSERT_NE(params_of(*live[i])._skymap, nullptr);
            } else {
                live[std::size_t(e.instance)]->exit(scene.scene);
                live[std::size_t(e.instance)].reset();
            }
            std::set<const sky_table_record*> held;
            std::vector<int> holders(instances.size(), 0);
            const std::vector<const sky_table_record*> tables = listed(scene.block());
            for (std::size_t i = 0; i < live.size(); ++i) {
                if (!live[i]) continue;
                EXPECT_EQ(table_sky(*live[i], scene.scene), seen[i]) << "instance " << i;
                const sky_table_record* t = state_of(params_of(*live[i]))->table;
                held.insert(t);
                for (std::size_t k = 0; k < tables.size(); ++k)
                    if (tables[k] == t) ++holders[k];
            }
            // Each table listed once, held by someone, with their count.
            EXPECT_EQ(std::set<const sky_table_record*>(tables.begin(), tables.end()), held);
            EXPECT_EQ(tables.size(), held.size());
            for (std::size_t k = 0; k < tables.size(); ++k)
                EXPECT_EQ(tables[k]->references, holders[k]);
        }
    }
    EXPECT_EQ(qorhost::live_allocations(), heap_before + builds);
}

TEST(SkyTableSharing, EveryOrderOfInitAndExitWithAndWithoutASecondBuild) {
    // Two instances that share a table, two that do not, and all three.
    const std::vector<int> groups[] = {{0, 1}, {0, 2}, {0, 1, 2}};
    for (const std::vector<int>& instances : groups) {
        std::vector<int> state(instances.size(), 0);
        std::vector<event> now;
        std::vector<std::vector<event>> orders;
        interleavings(state, now, orders);
        ASSERT_EQ(orders.size(), instances.size() == 2 ? 6u : 90u);
        for (const std::vector<event>& order : orders) {
            run_order(instances, order);
            // A second module build at every point of the order of two, and
            // half-way through an order of three (every point there is ten
            // seconds more and finds nothing the pairs do not).
            for (std::size_t at = 0; at <= order.size(); ++at) {
                if (instances.size() == 3 && at != 3) continue;
                std::vector<event> with_build = order;
                with_build.insert(with_build.begin() + std::ptrdiff_t(at), {rebuild, true});
                run_order(instances, with_build);
            }
        }
    }
}

// An instance with inputs of its own gets the sky it would get alone, not
// the table another instance of the scene built.
TEST(SkyTableSharing, AnInstanceWithOtherInputsGetsItsOwnSky) {
    message_capture quiet;
    const std::vector<std::vector<std::string>> others = {{"sundir=0.6,0,0.8"},
                                                          {"moondir=0,0.6,0.8"},
                                                          {"_ior_air=1.00035"},
                                                          {"_M=2e25"},
                                                          {"_aerosol_scale_height=2000"}};
    for (const auto& settings : others) {
        SCOPED_TRACE(settings.front());
        skylight_scene alone_scene(true, cheap_module);
        auto alone = alone_scene.init_shader(settings);
        const std::vector<float> expected = table_sky(*alone, alone_scene.scene);
        alone->exit(alone_scene.scene);

        skylight_scene scene(true, cheap_module);
        auto first = scene.init_shader();
        auto own = scene.init_shader(settings);
        EXPECT_NE(params_of(*own)._skymap, params_of(*first)._skymap);
        EXPECT_EQ(table_sky(*own, scene.scene), expected);
        EXPECT_NE(table_sky(*first, scene.scene), expected);
        own->exit(scene.scene);
        first->exit(scene.scene);
    }
}

// A module build that changes the colour space keeps the older tables
// listed; an instance initialised after it gets a table in the new space,
// not one built in the old.
TEST(SkyTableSharing, AnInstanceAfterAColourSpaceChangeGetsItsOwnTable) {
    message_capture quiet;
    std::vector<std::string> d65 = cheap_module;
    d65.push_back("colour_space=1");
    skylight_scene alone_scene(true, d65);
    auto alone = alone_scene.init_shader();
    const std::vector<float> expected = table_sky(*alone, alone_scene.scene);
    alone->exit(alone_scene.scene);

    skylight_scene scene(true, cheap_module);
    auto first = scene.init_shader();
    const std::vector<float> before = table_sky(*first, scene.scene);
    build_module_again(scene, d65);
    auto second = scene.init_shader();
    EXPECT_NE(params_of(*second)._skymap, params_of(*first)._skymap);
    EXPECT_EQ(table_sky(*second, scene.scene), expected);
    EXPECT_NE(expected, before);
    second->exit(scene.scene);
    first->exit(scene.scene);
}

// A second init without an exit between gives back what the first took,
// and builds the table for the parameters it now has.
TEST(SkyTableSharing, InitTwiceReleasesTheFirstInit) {
    for (const bool module : {true, false}) {
        SCOPED_TRACE(module ? "module block" : "no module block");
        message_capture quiet;
        skylight_scene scene(module, cheap_module);
        const std::vector<std::string> own_air = {"ray_steps=4", "vis_steps=2", "num_scat=1",
                                                  "directionality=0.8"};
        const std::size_t heap_before = qorhost::live_allocations();
        auto shader = scene.init_shader(own_air);
        const std::size_t heap_after_init = qorhost::live_allocations();
        qorhost::random_sampler sampler(12345);
        // A changed parameter between the two inits (stand-alone it shapes
        // the table).
        ASSERT_EQ(shader->assign("_aerosol_scale_height=3000"), "");
        ASSERT_TRUE(shader->init(scene.scene, sampler));
        EXPECT_EQ(qorhost::live_allocations(), heap_after_init);
        const std::vector<float> again = table_sky(*shader, scene.scene);

        std::vector<std::string> changed = own_air;
        changed.emplace_back("_aerosol_scale_height=3000");
        auto fresh = scene.init_shader(changed);
        EXPECT_EQ(again, table_sky(*fresh, scene.scene));
        fresh->exit(scene.scene);
        shader->exit(scene.scene);
        EXPECT_EQ(qorhost::live_allocations(), heap_before);
    }
}

}  // namespace
