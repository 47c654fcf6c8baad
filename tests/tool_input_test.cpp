// What the tool is given on its command line and from the disk, guarded as
// a user expects: a value a parameter cannot take is exit 2 and one line
// naming the option, nothing written; a damaged plug-in is exit 1 and a
// line, never a crash; a format that contradicts the file name is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using skytest::tool_result;

const std::string tool = SKYLIGHT_TOOL_PATH;
const std::vector<std::string> place = {"--lat",  "48.1",   "--lon",      "11.6",   "--utc-offset",
                                        "+02:00", "--date", "2015-06-21", "--hour", "12"};

std::vector<std::string> command(const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = {name};
    args.insert(args.end(), place.begin(), place.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

// Values that made NaN, infinite or negative light, or a black hole around
// the sun, or too few integration steps: each refused by the option it came
// through, in the one line of a usage error, with nothing written.
TEST(ToolInput, ParameterValuesOutsideTheirRangesAreUsageErrors) {
    struct bad_value {
        std::vector<std::string> args;
        const char* option;  // named in the line
    };
    const std::vector<std::string> small = {"--width", "16", "--height", "8"};
    auto render = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), small.begin(), small.end());
        extra.insert(extra.end(), {"-o", "r.exr"});
        return command("render", extra);
    };
    auto moon = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--moon", "hapke"});
        return render(extra);
    };
    const bad_value cases[] = {
        {render({"--shader", "_M=0"}), "_M"},
        {render({"--shader", "_M=1e-30"}), "_M"},
        {render({"--shader", "_aerosol_scale_height=-1"}), "_aerosol_scale_height"},
        {render({"--shader", "scale=-1"}), "scale"},
        {render({"--shader", "scale=1e38"}), "scale"},
        {render({"--shader", "directionality=1"}), "directionality"},
        {moon({"--moon-set", "f=-5"}), "f"},
        {moon({"--moon-set", "albedo=-1,-1,-1"}), "albedo"},
        {moon({"--moon-set", "albedo=1e38,1,1"}), "albedo"},
        {render({"--moon", "minnaert", "--moon-set", "k=-1e30"}), "k"},
        {render({"--set", "directionality=2"}), "directionality"},
        {render({"--set", "directionality=-1"}), "directionality"},
        {render({"--set", "ray_steps=0"}), "ray_steps"},
        {render({"--set", "vis_steps=-3"}), "vis_steps"},
        {render({"--set", "num_scat=-5"}), "num_scat"},
        {command("map", {"--set", "ray_steps=0", "-o", "m.exr"}), "ray_steps"},
        {command("probe", {"--set", "directionality=2"}), "directionality"},
        {command("map", {"--set", "colour_space=4", "-o", "m.exr"}), "colour_space"},
        {command("probe", {"--set", "colour_space=-1"}), "colour_space"},
    };
    for (const bad_value& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        skytest::tool_folder folder;
        const tool_result r = folder.run(tool, c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        const auto lines = skytest::lines_of(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(c.option), std::string::npos) << r.err;
        EXPECT_TRUE(folder.entries().empty());
    }
}

// The values at the ends of the documented ranges are accepted.
TEST(ToolInput, DocumentedBoundsAreAccepted) {
    const std::vector<std::vector<std::string>> cases = {
        command("map", {"--sun-scale", "0.2", "--width", "16", "--height", "8", "-o", "m.exr"}),
        command("map", {"--sun-scale", "1000", "--width", "16", "--height", "8", "-o", "m.exr"}),
        command("render", {"--set", "directionality=0.99", "--set", "ray_steps=1", "--width", "8",
                           "--height", "8", "-o", "r.exr"}),
        command("probe", {"--look", "sun", "--samples", "2"}),
        command("probe", {"--look", "0.2,0.3,0.9", "--samples", "2"}),
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        skytest::tool_folder folder;
        const tool_result r = folder.run(tool, args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// A plug-in file cut short (a failed copy) crashed the tool with a bus
// error as the loader mapped what the file no longer holds. The tool
// checks the file first: exit 1 and "cannot load the plug-in".
TEST(ToolInput, ADamagedPlugInIsAFailureNotACrash) {
    skytest::tool_folder folder;
    const fs::path cut = folder.dir / "skylight.so";
    fs::copy_file(SKYLIGHT_MODULE_PATH, cut);
    for (const std::uintmax_t size :
         {std::uintmax_t(100000), std::uintmax_t(4096), std::uintmax_t(10)}) {
        SCOPED_TRACE(size);
        fs::resize_file(cut, size);
        const tool_result r =
            folder.run(tool, command("map", {"--plugin", cut.string(), "-o", "m.exr"}));
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot load the plug-in"), std::string::npos) << r.err;
        EXPECT_TRUE(folder.entries().empty());
    }
}

// A format that contradicts the file name's extension is refused (it wrote
// EXR into .png names); --exposure on a float format, which it does not
// touch, is warned about.
TEST(ToolInput, FormatAgainstTheExtensionIsRefusedAndExposureOnFloatsWarns) {
    {
        skytest::tool_folder folder;
        const tool_result r = folder.run(tool, command("map", {"--format", "exr", "-o", "m.png"}));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("--format"), std::string::npos) << r.err;
        EXPECT_TRUE(folder.entries().empty());
    }
    {
        skytest::tool_folder folder;
        const tool_result r = folder.run(tool, command("map", {"--exposure", "2", "--width", "16",
                                                               "--height", "8", "-o", "m.exr"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("--exposure"), std::string::npos) << r.err;
    }
}

// One sample of the hemisphere has no standard error: it is null, not 0.
TEST(ToolInput, ProbeWithOneSampleHasNoError) {
    skytest::tool_folder folder;
    const tool_result r = folder.run(tool, command("probe", {"--samples", "1", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto figures = nlohmann::json::parse(r.out);
    bool any_error = false;
    for (const auto& [key, value] : figures.items()) {
        if (key.find("error") == std::string::npos) continue;
        any_error = true;
        EXPECT_TRUE(value.is_null()) << key << " = " << value;
    }
    EXPECT_TRUE(any_error) << r.out;
}
