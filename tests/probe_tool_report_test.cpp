// `skylight probe` sequences and tilted surfaces, and `skylight report`, as a
// user runs them: rows that hold what single probes print, the light on
// planes against closed forms, and bad input refused before anything is
// written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using skytest::run_tool;
using skytest::temporary_folder;

// Observer flags shared by the tests that need a place. The two hour offset is why local 04:30
// must come back as 02:30 universal time further down.
const std::vector<std::string> munich = {"--lat", "48.14",        "--lon",
                                         "11.58", "--utc-offset", "+02:00"};

// Takes the first list by value and appends to that copy, so shared lists such as munich stay
// unchanged. Nested calls build a command line from left to right, with the subcommand first.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Parses each line on its own, so the number of rows equals the number of lines. A final newline
// adds no row, while a blank or cut-off line makes parse throw and fails the calling test.
std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) rows.push_back(nlohmann::json::parse(line));
    return rows;
}

TEST(ProbeSequence, EveryRowHoldsWhatASingleProbeAtThatInstantPrints) {
    temporary_folder dir;
    // Both the sequence and the single probes get these same flags, so a difference between their
    // figures can only come from how the instant was given.
    const std::vector<std::string> figures = {"--samples", "4",     "--surface", "180,90",
                                              "--surface", "90,35", "--albedo",  "0.2",
                                              "--look",    "200,20"};
    // Both ends of the range count: 04:30, 12:30 and 20:30 at a step of 8h make the three rows
    // expected below.
    const auto r =
        run_tool(with(with({"probe"}, munich),
                      with(figures, {"--from", "2015-06-21T04:30", "--to", "2015-06-21T20:30",
                                     "--step", "8h", "--jsonl", (dir / "rows.jsonl").string()})),
                 dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = json_lines(skytest::read_file(dir / "rows.jsonl"));
    ASSERT_EQ(rows.size(), 3u);
    // The same instants as decimal hours, in row order: 4.5 is 04:30.
    const char* hours[] = {"4.5", "12.5", "20.5"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(hours[i]);
        const auto single =
            run_tool(with(with({"probe"}, munich),
                          with(figures, {"--date", "2015-06-21", "--hour", hours[i], "--json"})),
                     dir.path());
        ASSERT_EQ(single.status, 0) << single.err;
        const nlohmann::json expected = nlohmann::json::parse(single.out);
        EXPECT_EQ(rows[i]["frame"], i);
        // Walks the keys of the single probe, so a row may hold more than that, as it does with
        // frame, but every figure of the single probe must match exactly.
        for (const auto& [key, value] : expected.items()) EXPECT_EQ(rows[i][key], value) << key;
    }
    EXPECT_EQ(rows[0]["local_time"], "2015-06-21T04:30:00");
    EXPECT_EQ(rows[0]["universal_time"], "2015-06-21T02:30:00Z");
}

TEST(ProbeSequence, CsvHasOneHeaderOfNamedColumnsAndARowPerInstantOfTheShard) {
    temporary_folder dir;
    // Midnight to 05:00 by the hour gives six instants, numbered 0 to 5. Shard 1/2 keeps those
    // that leave remainder 1 when divided by 2.
    const auto r = run_tool(with(with({"probe"}, munich),
                                 {"--samples", "2", "--surface", "180,90", "--from",
                                  "2015-06-21T00:00", "--to", "2015-06-21T05:00", "--step", "1h",
                                  "--shard", "1/2", "--csv", (dir / "rows.csv").string()}),
                            dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(skytest::read_file(dir / "rows.csv"));
    std::string header, line;
    std::getline(in, header);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(header.rfind("frame,local_time,universal_time,sun_altitude_deg,", 0), 0u) << header;
    // The commas on both sides make this match a whole column name, not a part of a longer one.
    EXPECT_NE(header.find(",surface_180_90_global_illuminance_lux,"), std::string::npos);
    EXPECT_NE(header.find(",zenith_luminance_cd_m2,"), std::string::npos);
    std::vector<std::string> frames;
    // Commas in the header set the count that each row must repeat, so a missing or surplus field
    // shows up whatever its value.
    const auto columns = std::count(header.begin(), header.end(), ',');
    while (std::getline(in, line)) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), columns) << line;
        frames.push_back(line.substr(0, line.find(',')));
    }
    // Frame numbers are those of the whole sequence and do not restart at 0 within a shard.
    EXPECT_EQ(frames, (std::vector<std::string>{"1", "3", "5"}));
}

// The light on planes against what follows from the probe's own horizontal
// figures: the direct sun by the cosine of incidence, nothing of the sky on
// a plane facing the ground (all its directions are below the horizon), the
// ground there the albedo times the global horizontal light, and a level
// plane's sky the diffuse horizontal within the sampling error.
TEST(ProbeSurfaces, PlanesGetTheDirectSunByCosineTheSkyAboveAndTheGround) {
    temporary_folder dir;
    // Surfaces are given as azimuth,tilt and come back in this order: level, facing down, then a
    // wall facing north. The indexes 0, 1 and 2 below rely on it.
    const auto r =
        run_tool(with(with({"probe"}, munich), {"--date", "2015-06-21", "--hour", "15", "--samples",
                                                "24", "--json", "--albedo", "0.25", "--surface",
                                                "0,0", "--surface", "0,180", "--surface", "0,90"}),
                 dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json f = nlohmann::json::parse(r.out);
    const double deg = std::numbers::pi / 180.0;
    const double alt = f["sun_altitude_deg"].get<double>() * deg;
    const double az = f["sun_azimuth_deg"].get<double>() * deg;
    const double dni = f["sun_direct_normal_illuminance_lux"];
    const double ghi = f["global_horizontal_illuminance_lux"];
    const double dhi = f["sky_diffuse_horizontal_illuminance_lux"];
    const double dhi_error = f["sky_diffuse_horizontal_illuminance_error_lux"];
    // The altitude is already in radians, so this asks for a sun above about 28.6 degrees, which
    // keeps the direct light well away from zero.
    ASSERT_GT(alt, 0.5);

    const auto& level = f["surfaces"][0];
    // The normal of a level plane points to the zenith, so the cosine of incidence is the sine of
    // the altitude.
    EXPECT_NEAR(level["direct_illuminance_lux"].get<double>(), dni * std::sin(alt), 1e-9 * dni);
    // Both figures carry a sampling error, so the tolerance is four times the sum of the two
    // reported errors instead of a fixed fraction.
    EXPECT_NEAR(level["sky_illuminance_lux"].get<double>(), dhi,
                4.0 * (dhi_error + level["sky_illuminance_error_lux"].get<double>()));
    EXPECT_EQ(level["ground_illuminance_lux"].get<double>(), 0.0);

    const auto& down = f["surfaces"][1];
    EXPECT_EQ(down["direct_illuminance_lux"].get<double>(), 0.0);
    EXPECT_EQ(down["sky_illuminance_lux"].get<double>(), 0.0);
    // Facing straight down, the plane sees nothing but ground and gets the full albedo share, 0.25
    // of the global horizontal light.
    EXPECT_NEAR(down["ground_illuminance_lux"].get<double>(), 0.25 * ghi, 1e-9 * ghi);

    // A wall facing north in the afternoon: the sun at azimuth ~260 lights it
    // by cos(alt) cos(az) when that is positive.
    const auto& wall = f["surfaces"][2];
    // Dot product of the sun's direction with a horizontal normal pointing north. For azimuths
    // between 90 and 270 it is negative: the sun is behind the wall and the expected direct light
    // is zero.
    const double cos_incidence = std::cos(alt) * std::cos(az);
    EXPECT_NEAR(wall["direct_illuminance_lux"].get<double>(),
                cos_incidence > 0.0 ? dni * cos_incidence : 0.0, 1e-6 * dni);
    // The share of ground a tilted plane sees is (1 - cos tilt) / 2: 0 when level, 0.5 for this
    // wall and 1 when facing down.
    EXPECT_NEAR(wall["ground_illuminance_lux"].get<double>(), 0.25 * ghi * 0.5, 1e-6 * ghi);
    EXPECT_GT(wall["sky_illuminance_lux"].get<double>(), 0.0);
    EXPECT_LT(wall["sky_illuminance_lux"].get<double>(), dhi);
    const double sum = wall["direct_illuminance_lux"].get<double>() +
                       wall["sky_illuminance_lux"].get<double>() +
                       wall["ground_illuminance_lux"].get<double>();
    EXPECT_NEAR(wall["global_illuminance_lux"].get<double>(), sum, 1e-9 * sum);
}

TEST(ProbeSequence, BadInputExitsWithStatusTwoAndWritesNothing) {
    struct bad_case {
        std::vector<std::string> args;
        const char* names;  // a word the one line must hold
    };
    // Besides values out of range, the cases cover flags that need another one: an albedo without
    // a surface, a CSV without a range, a range without an output file. The one-minute case spans
    // 104 days, or 149761 instants, which is over the limit of 100000 that the message must name.
    const std::vector<bad_case> cases = {
        {{"--surface", "360,10"}, "--surface"},
        {{"--surface", "10,181"}, "--surface"},
        {{"--surface", "-1,10"}, "--surface"},
        {{"--surface", "10"}, "--surface"},
        {{"--albedo", "0.2"}, "--albedo"},
        {{"--surface", "0,0", "--albedo", "1.5"}, "--albedo"},
        {{"--csv", "OUT"}, "--from"},
        {{"--from", "2015-01-01T00:00", "--to", "2015-04-15T00:00", "--step", "1m", "--csv", "OUT"},
         "100000"},
        {{"--from", "2015-01-02T00:00", "--to", "2015-01-01T00:00", "--step", "1h", "--csv", "OUT"},
         "--to"},
        {{"--from", "2015-01-01T00:00", "--to", "2015-01-01T01:00", "--step", "1h"}, "--csv"},
    };
    for (const bad_case& c : cases) {
        // A new folder for each case, so the check that it is empty speaks for that case alone.
        temporary_folder dir;
        std::vector<std::string> args = {"probe"};
        // OUT stands for a path inside that folder, which is not known when the table is built.
        for (const std::string& a : c.args)
            args.push_back(a == "OUT" ? (dir / "o.csv").string() : a);
        SCOPED_TRACE(args[1] + " " + (args.size() > 2 ? args[2] : ""));
        const auto r = run_tool(args, dir.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        // Exactly one newline means the message is a single line, with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(Report, WritesThePageItsDataAndAFramePerInstant) {
    temporary_folder dir;
    const fs::path out = dir / "report";
    // From 04:00 to 06:00 by 30 minutes with both ends included makes five instants, hence five
    // rows and five frames.
    const auto r = run_tool(
        with(with({"report"}, munich),
             {"-o", out.string(), "--from", "2015-06-21T04:00", "--to", "2015-06-21T06:00",
              "--step", "30m", "--samples", "2", "--frame-width", "16", "--surface", "90,90"}),
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string data = skytest::read_file(out / "data.js");
    const std::string prefix = "window.skylightReport = ";
    ASSERT_EQ(data.rfind(prefix, 0), 0u);
    // The file is a script that assigns the data, so the JSON lies between the prefix and the last
    // semicolon. Searching from the end keeps a semicolon inside a string from cutting it short.
    const nlohmann::json report =
        nlohmann::json::parse(data.substr(prefix.size(), data.rfind(';') - prefix.size()));
    ASSERT_EQ(report["rows"].size(), 5u);
    ASSERT_EQ(report["frames"].size(), 5u);
    EXPECT_EQ(report["surface_keys"][0], "surface_90_90_global_illuminance_lux");
    // Frame entries are paths relative to the report folder. The height follows from the width at
    // two to one, so 16 gives 8.
    for (const auto& frame : report["frames"]) {
        const skytest::image image = skytest::read_image(out / frame.get<std::string>(), true);
        EXPECT_EQ(image.width, 16);
        EXPECT_EQ(image.height, 8);
    }
    EXPECT_NE(skytest::read_file(out / "index.html").find("<script src=\"data.js\">"),
              std::string::npos);

    // Not again into a folder that holds something, unless forced; a file
    // in the way is refused too.
    const auto again =
        run_tool(with(with({"report"}, munich), {"-o", out.string(), "--from", "2015-06-21T04:00",
                                                 "--to", "2015-06-21T05:00", "--step", "30m"}),
                 dir.path());
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // tool runs.
    std::ofstream(dir / "file") << "x";
    const auto file = run_tool({"report", "-o", (dir / "file").string(), "--from",
                                "2015-06-21T04:00", "--to", "2015-06-21T05:00", "--step", "30m"},
                               dir.path());
    EXPECT_EQ(file.status, 2);
    EXPECT_NE(file.err.find("not a folder"), std::string::npos) << file.err;
}

}  // namespace
