// `skylight map` sequences as a user runs them: each frame is the file a
// single run at that time writes, shards share the frames out, --resume
// keeps what exists, the index lists every frame, and bad input is refused
// before anything is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;

using skytest::read_file;
using skytest::run_result;

void write_file(const fs::path& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The place of every run here.
const std::vector<std::string> place = {"--lat", "48.1", "--lon", "11.6", "--utc-offset", "+02:00"};
// Small maps keep the runs short.
const std::vector<std::string> size = {"--width", "64", "--height", "32"};

std::vector<std::string> with_place(std::vector<std::string> args, bool sized = true) {
    if (sized) args.insert(args.begin() + 1, size.begin(), size.end());
    args.insert(args.begin() + 1, place.begin(), place.end());
    return args;
}

class SequenceToolTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(out_); }

    // Starts the tool in the output folder, with extra environment variables
    // and without the Slurm ones of a test run inside a job array.
    std::unique_ptr<skytest::started_program> start(
        const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {}) const {
        skytest::run_options options;
        options.env = env;
        options.drop_env_prefixes = {"SLURM_"};
        options.working_directory = out_;
        return std::make_unique<skytest::started_program>(skytest::tool_path(), args, dir_,
                                                          options);
    }

    run_result run(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}) const {
        return start(args, env)->finish();
    }

    std::vector<std::string> output_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    skytest::temporary_folder folder_{"skylight_sequence"};
    fs::path dir_ = folder_.path();
    fs::path out_ = dir_ / "out";
};

TEST_F(SequenceToolTest, EachFrameIsTheFileOfASingleRunAtItsTime) {
    // Frames 0, 1, 2 at 04:00, 05:30 and 07:00 local time: sunrise in June
    // at 48 N, across the hour the sun rises and with the moon's position
    // changing, in both float formats; on every core (frames rendered at
    // once, each on a scene of its own) and on one worker (one scene
    // rendering frame after frame).
    for (const char* ext : {"exr", "hdr"}) {
        const std::string pattern = std::string("seq_%03d.") + ext;
        const std::string threads = ext == std::string("exr") ? "0" : "1";
        const run_result r =
            run(with_place({"map", "--from", "2015-06-21T04:00", "--to", "2015-06-21T07:00",
                            "--step", "90m", "--threads", threads, "-o", pattern}));
        ASSERT_EQ(r.status, 0) << r.err;
        const char* hours[] = {"4", "5.5", "7"};
        for (int frame = 0; frame < 3; ++frame) {
            const std::string single = std::string("single.") + ext;
            const run_result s = run(
                with_place({"map", "--date", "2015-06-21", "--hour", hours[frame], "-o", single}));
            ASSERT_EQ(s.status, 0) << s.err;
            char name[32];
            std::snprintf(name, sizeof name, "seq_%03d.%s", frame, ext);
            const std::string a = read_file(out_ / name);
            ASSERT_FALSE(a.empty()) << name;
            EXPECT_TRUE(a == read_file(out_ / single)) << name << " differs from a single run";
        }
    }
}

TEST_F(SequenceToolTest, EachRenderFrameIsTheFileOfASingleRender) {
    // A camera that follows the sun through sunrise, several frames at once
    // (each on a scene of its own, with its own module build and sky table).
    const std::vector<std::string> look = {"--camera", "perspective", "--look",   "sun",
                                           "--width",  "40",          "--height", "24"};
    std::vector<std::string> seq = {
        "render", "--from", "2015-06-21T05:00", "--to", "2015-06-21T06:00", "--step",
        "20m",    "-o",     "r_%d.exr"};
    seq.insert(seq.end(), look.begin(), look.end());
    const run_result r = run(with_place(seq, false));
    ASSERT_EQ(r.status, 0) << r.err;
    const char* hours[] = {"5", "5.3333333333333333", "5.6666666666666667", "6"};
    for (int frame = 0; frame < 4; ++frame) {
        std::vector<std::string> one = {"render",     "--date", "2015-06-21", "--hour",
                                        hours[frame], "-o",     "single.exr"};
        one.insert(one.end(), look.begin(), look.end());
        const run_result s = run(with_place(one, false));
        ASSERT_EQ(s.status, 0) << s.err;
        const std::string name = "r_" + std::to_string(frame) + ".exr";
        const std::string a = read_file(out_ / name);
        ASSERT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == read_file(out_ / "single.exr")) << name << " differs from a single run";
    }
    const run_result bad = run(with_place({"render", "--from", "2015-06-21T05:00", "--to",
                                           "2015-06-21T06:00", "--step", "20m", "-o", "r.exr"},
                                          false));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("error: --output"), std::string::npos) << bad.err;
}

TEST_F(SequenceToolTest, IndexListsEveryFrameWithUniversalTimeSunAndMoon) {
    const run_result r =
        run(with_place({"map", "--from", "2015-06-21T23:00", "--to", "2015-06-22T01:00", "--step",
                        "1h", "--shard", "1/2", "-o", "night/sky_%04d.exr"}));
    // The folder 'night' does not exist: the pattern makes it.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(out_ / "night"));
    // The default index's folder is the pattern's, made before the first
    // frame: a file in the way of it is bad input, and no frame is written.
    { std::ofstream(out_ / "blocker") << "x"; }
    const run_result blocked =
        run(with_place({"map", "--from", "2015-06-21T23:00", "--to", "2015-06-22T01:00", "--step",
                        "1h", "-o", "blocker/sky_%04d.exr"}));
    EXPECT_EQ(blocked.status, 2) << blocked.err;
    EXPECT_NE(blocked.err.find("--output"), std::string::npos) << blocked.err;
    EXPECT_TRUE(fs::is_regular_file(out_ / "blocker"));
    const run_result ok =
        run(with_place({"map", "--from", "2015-06-21T23:00", "--to", "2015-06-22T01:00", "--step",
                        "1h", "--shard", "1/2", "-o", "night/sky_%04d.exr"}));
    ASSERT_EQ(ok.status, 0) << ok.err;
    // Shard 1 of 2 renders frame 1 only; the index lists all three.
    EXPECT_TRUE(fs::exists(out_ / "night/sky_0001.exr"));
    EXPECT_FALSE(fs::exists(out_ / "night/sky_0000.exr"));
    EXPECT_FALSE(fs::exists(out_ / "night/sky_0002.exr"));
    const auto index = nlohmann::json::parse(read_file(out_ / "night/sky_index.json"));
    ASSERT_EQ(index["frames"].size(), 3u);
    EXPECT_EQ(index["frame_count"], 3);
    const auto& f1 = index["frames"][1];
    EXPECT_EQ(f1["frame"], 1);
    EXPECT_EQ(f1["file"], "night/sky_0001.exr");
    EXPECT_EQ(f1["local_time"], "2015-06-22T00:00:00");
    EXPECT_EQ(f1["ut"], "2015-06-21T22:00:00Z");
    // The same numbers as `skylight ephemeris` at that time.
    const run_result e =
        run(with_place({"ephemeris", "--json", "--date", "2015-06-22", "--hour", "0"}, false));
    ASSERT_EQ(e.status, 0) << e.err;
    const auto eph = nlohmann::json::parse(e.out);
    for (const char* body : {"sun", "moon"}) {
        for (const char* angle : {"altitude", "azimuth"}) {
            const std::string key = std::string(body) + "_" + angle;
            EXPECT_DOUBLE_EQ(f1[key + "_deg"].get<double>(), eph[key].get<double>()) << key;
        }
    }
    EXPECT_LT(f1["sun_altitude_deg"].get<double>(), -10.0);  // midnight
    // Without a zone the universal time is unknown.
    const run_result no_zone =
        run({"map", "--width", "8", "--height", "4", "--from", "2015-06-21T12:00", "--to",
             "2015-06-21T12:00", "--step", "1h", "-o", "noon.exr", "--index", "noon.json"});
    ASSERT_EQ(no_zone.status, 0) << no_zone.err;
    EXPECT_TRUE(nlohmann::json::parse(read_file(out_ / "noon.json"))["frames"][0]["ut"].is_null());
}

TEST_F(SequenceToolTest, TheIndexIsTheSameOnOneWorkerAndOnSeveral) {
    // The index's suns, moons and light records are computed on as many
    // threads as the run has workers, each frame on a scene of its own: an
    // entry filled from the wrong frame, or on a scene another thread was
    // using, shows here, across a sunrise where every frame differs.
    std::string indexes[2];
    const char* threads[] = {"1", "4"};
    for (int k = 0; k < 2; ++k) {
        const std::string pattern = std::string(k == 0 ? "one" : "four") + "/s_%02d.hdr";
        const run_result r = run(with_place(
            {"map", "--width", "8", "--height", "4", "--from", "2015-06-21T04:30", "--to",
             "2015-06-21T06:20", "--step", "10m", "--threads", threads[k], "-o", pattern},
            false));
        ASSERT_EQ(r.status, 0) << r.err;
        auto index =
            nlohmann::json::parse(read_file(out_ / (k == 0 ? "one" : "four") / "s_index.json"));
        ASSERT_EQ(index["frames"].size(), 12u);
        index.erase("pattern");
        for (auto& f : index["frames"]) f.erase("file");
        indexes[k] = index.dump();
    }
    EXPECT_EQ(indexes[0], indexes[1]);
}

TEST_F(SequenceToolTest, ShardsFromJobArrayVariablesAndResumeKeepExistingFrames) {
    const std::vector<std::string> args =
        with_place({"map", "--from", "2015-06-21T05:00", "--to", "2015-06-21T05:05", "--step", "1m",
                    "-o", "f_%d.exr"});
    // Tasks 1 and 3 of --array=1-3 (ids 1, 2, 3): shard 0 and 2 of 3.
    for (const char* id : {"1", "3"}) {
        const run_result r = run(args, {{"SLURM_ARRAY_TASK_ID", id},
                                        {"SLURM_ARRAY_TASK_COUNT", "3"},
                                        {"SLURM_ARRAY_TASK_MIN", "1"},
                                        {"SLURM_ARRAY_TASK_MAX", "3"},
                                        {"SLURM_ARRAY_TASK_STEP", "1"}});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(output_entries(), (std::vector<std::string>{"f_0.exr", "f_2.exr", "f_3.exr",
                                                          "f_5.exr", "f_index.json"}));
    // A complete frame of the run is kept with --resume, the missing ones
    // rendered (a stand-in of the right size and format shows it is kept).
    const std::string kept = read_file(out_ / "f_2.exr");
    write_file(out_ / "f_0.exr", kept);
    std::vector<std::string> resume_args = args;
    resume_args.push_back("--resume");
    const run_result resumed = run(resume_args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("2 rendered, 4 skipped"), std::string::npos) << resumed.out;
    EXPECT_EQ(read_file(out_ / "f_0.exr"), kept);
    EXPECT_EQ(output_entries().size(), 7u);
    // Without it every frame is written again.
    const run_result again = run(args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(read_file(out_ / "f_0.exr"), kept);
}

TEST_F(SequenceToolTest, AnInterruptedSequenceLeavesOnlyCompleteFrames) {
    // Two thousand frames at once on every worker, stopped part-way: the
    // frames being written at that moment are removed, those done stay.
    const auto tool = start(with_place({"map", "--from", "2015-06-21T00:00", "--to",
                                        "2015-06-22T09:19", "--step", "1m", "-o", "i_%04d.hdr"}));
    ASSERT_GT(tool->pid(), 0);
    ::usleep(300 * 1000);
    ::kill(tool->pid(), SIGTERM);
    const run_result r = tool->finish();
    if (r.status == 0) GTEST_SKIP() << "the sequence ended before the signal";
    EXPECT_EQ(r.status, -1) << r.err;
    // Frames (and no temporary files, whose names start with a dot) only.
    std::size_t temporary = 0;
    for (const std::string& name : output_entries()) {
        if (name.front() == '.') ++temporary;
    }
    EXPECT_EQ(temporary, 0u);
}

TEST_F(SequenceToolTest, BadInputIsOneLineWithStatus2AndWritesNothing) {
    const std::vector<std::string> range = {"--from",           "2015-06-21T04:00", "--to",
                                            "2015-06-21T06:00", "--step",           "1h"};
    const auto map_with = [&](std::vector<std::string> extra, bool with_range = true) {
        std::vector<std::string> a = {"map", "-o", "s_%04d.exr"};
        if (with_range) a.insert(a.end(), range.begin(), range.end());
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    struct bad_case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* names;  // the option or variable the message starts with
    };
    const std::vector<bad_case> cases = {
        {{"map", "-o", "s_%04d.exr", "--from", "2015-06-21T06:00", "--to", "2015-06-21T04:00",
          "--step", "1h"},
         {},
         "--to"},
        {{"map", "-o", "s_%04d.exr", "--from", "2015-06-21T04:00", "--to", "2015-06-21T06:00",
          "--step", "0s"},
         {},
         "--step"},
        {{"map", "-o", "s_%04d.exr", "--from", "2015-06-21T04:00", "--to", "2015-06-21T06:00",
          "--step", "-1h"},
         {},
         "--step"},
        {{"map", "-o", "s.exr", "--from", "2015-06-21T04:00", "--to", "2015-06-21T06:00", "--step",
          "1h"},
         {},
         "--output"},
        {map_with({}), {}, nullptr},  // replaced below by the Slurm and shard cases
        {map_with({"--shard", "4/4"}), {}, "--shard"},
        {map_with({"--shard", "x"}), {}, "--shard"},
        {map_with({}),
         {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
         "SLURM_ARRAY_TASK_ID"},
        {map_with({}),
         {{"SLURM_ARRAY_TASK_ID", "two"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
         "SLURM_ARRAY_TASK_ID"},
        {map_with({}), {{"SLURM_ARRAY_TASK_ID", "1"}}, "SLURM_ARRAY_TASK_COUNT"},
        {map_with({"--date", "2015-06-21"}), {}, "--date"},
        {map_with({"--format", "native"}), {}, "--format"},
        {{"map", "-o", "s_%s.exr", "--from", "2015-06-21T04:00", "--to", "2015-06-21T06:00",
          "--step", "1h"},
         {},
         "--output"},
        {{"map", "-o", "s_%04d.exr", "--from", "2015-06-21T04:00", "--step", "1h"}, {}, "--from"},
        {map_with({"--resume"}, false), {}, "--resume"},
    };
    for (const bad_case& c : cases) {
        if (c.names == nullptr) continue;
        const run_result r = run(c.args, c.env);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
        EXPECT_NE(r.err.find(std::string("error: ") + c.names), std::string::npos)
            << shown << r.err;
        EXPECT_TRUE(output_entries().empty()) << shown;
    }
}

}  // namespace
