// Sequences that never mix or lose frames: the index never lands on a frame
// and is checked before the first one, --resume keeps only frames of the
// same run that are complete, a second run on the same index is stopped,
// and a run outside a terminal says how far it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// The host's name as the tool writes it into its file names.
std::string host_in_names() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    std::string host(name);
    for (char& c : host) {
        if (c == '/' || c == '-') c = '_';
    }
    return host;
}
using skytest::tool_result;

const std::string tool = SKYLIGHT_TOOL_PATH;

// Three frames of 32x16 at 48.1 N, 11.6 E, +02:00 (sunrise in June).
std::vector<std::string> sequence(std::vector<std::string> extra, const std::string& width = "32") {
    std::vector<std::string> args = {"map",
                                     "--lat",
                                     "48.1",
                                     "--lon",
                                     "11.6",
                                     "--utc-offset",
                                     "+02:00",
                                     "--width",
                                     width,
                                     "--height",
                                     "16",
                                     "--from",
                                     "2015-06-21T04:00",
                                     "--to",
                                     "2015-06-21T05:00",
                                     "--step",
                                     "30m"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

bool is_one_line_naming(const tool_result& r, const std::string& option) {
    const auto lines = skytest::lines_of(r.err);
    return lines.size() == 1 && lines[0].find(option) != std::string::npos;
}

}  // namespace

// An index path that is a frame of the pattern would be written over that
// frame (and a later --resume count it as finished); one that cannot be
// written used to fail only after every frame. Each is refused first: exit
// 2, one line naming --index, nothing in the output folder.
TEST(SequenceIndex, BadIndexPathsAreRefusedBeforeTheFirstFrame) {
    struct bad_index {
        const char* name;
        std::string output;
        std::string index;
    };
    const bad_index cases[] = {
        {"a frame of the pattern", "f_%d.hdr", "f_0.hdr"},
        {"a later frame, written another way", "f_%04d.hdr", "./f_0002.hdr"},
        {"the output of a one-frame pattern", "one.hdr", "one.hdr"},
        {"empty", "f_%d.hdr", ""},
        {"a folder", "f_%d.hdr", "."},
        {"in a missing folder", "f_%d.hdr", "missing/index.json"},
    };
    for (const bad_index& c : cases) {
        SCOPED_TRACE(c.name);
        skytest::tool_folder folder;
        std::vector<std::string> extra = {"-o", c.output, "--index", c.index};
        std::vector<std::string> args = sequence(extra);
        if (c.output == "one.hdr") {  // a single frame: --to at --from
            args[14] = "2015-06-21T04:00";
        }
        const tool_result r = folder.run(tool, args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(is_one_line_naming(r, "--index")) << r.err;
        EXPECT_TRUE(folder.entries().empty()) << folder.entries().front();
    }
}

// The index records the run's settings (every option that shapes a frame)
// and the tool's version. --resume keeps a frame only when the index it
// finds is of the same settings and the frame's file is complete: a 0-byte
// or cut frame is rendered again, to the same bytes as the first run.
TEST(SequenceIndex, ResumeRendersAgainWhatIsNotACompleteFrameOfTheSameRun) {
    skytest::tool_folder folder;
    const tool_result first = folder.run(tool, sequence({"-o", "f_%d.exr"}));
    ASSERT_EQ(first.status, 0) << first.err;
    const auto index = nlohmann::json::parse(skytest::read_whole_file(folder.out / "f_index.json"));
    ASSERT_TRUE(index.contains("settings")) << index.dump();
    ASSERT_TRUE(index.contains("tool_version")) << index.dump();
    const std::string settings = index["settings"].get<std::string>();
    EXPECT_NE(settings.find("32"), std::string::npos) << settings;  // the width
    EXPECT_NE(settings.find("48.1"), std::string::npos) << settings;

    const std::string frame1 = skytest::read_whole_file(folder.out / "f_1.exr");
    const std::string frame2 = skytest::read_whole_file(folder.out / "f_2.exr");
    skytest::write_whole_file(folder.out / "f_1.exr", "");
    skytest::write_whole_file(folder.out / "f_2.exr", frame2.substr(0, frame2.size() / 2));
    const tool_result again = folder.run(tool, sequence({"-o", "f_%d.exr", "--resume"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("2 rendered, 1 skipped"), std::string::npos) << again.out;
    EXPECT_EQ(skytest::read_whole_file(folder.out / "f_1.exr"), frame1);
    EXPECT_EQ(skytest::read_whole_file(folder.out / "f_2.exr"), frame2);
}

// Frames of another run (another size, place or time) are never taken for
// this run's: --resume against an index of other settings is refused, exit
// 2 naming the index, nothing rendered; with --force the frames are
// rendered again and the index is the new run's.
TEST(SequenceIndex, ResumeRefusesTheIndexOfOtherSettingsUnlessForced) {
    struct other_run {
        const char* name;
        std::vector<std::string> args;
    };
    const other_run cases[] = {
        {"another width", sequence({"-o", "f_%d.exr", "--resume"}, "48")},
        {"another place",
         [] {
             auto a = sequence({"-o", "f_%d.exr", "--resume"});
             a[2] = "50";
             return a;
         }()},
        {"another turbidity", sequence({"-o", "f_%d.exr", "--resume", "--set", "turbidity=4"})},
    };
    for (const other_run& c : cases) {
        SCOPED_TRACE(c.name);
        skytest::tool_folder folder;
        ASSERT_EQ(folder.run(tool, sequence({"-o", "f_%d.exr"})).status, 0);
        const std::string frame0 = skytest::read_whole_file(folder.out / "f_0.exr");
        const tool_result refused = folder.run(tool, c.args);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_TRUE(is_one_line_naming(refused, "f_index.json")) << refused.err;
        EXPECT_EQ(skytest::read_whole_file(folder.out / "f_0.exr"), frame0);

        std::vector<std::string> forced = c.args;
        forced.push_back("--force");
        const tool_result r = folder.run(tool, forced);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("3 rendered, 0 skipped"), std::string::npos) << r.out;
        EXPECT_NE(skytest::read_whole_file(folder.out / "f_0.exr"), frame0);
        // The index is now the forced run's: resuming it skips everything.
        const tool_result resumed = folder.run(tool, c.args);
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_NE(resumed.out.find("0 rendered, 3 skipped"), std::string::npos) << resumed.out;
    }
}

// A lock file beside the index stops a second run on the same sequence
// while the first one lives: exit 2 and one line naming the other process.
// The lock of a process that is gone from this host is taken over, and a
// finished run leaves no lock behind.
TEST(SequenceIndex, ALockBesideTheIndexStopsASecondRun) {
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    skytest::tool_folder folder;
    const fs::path lock = folder.out / "f_index.json.lock";
    // This test process stands for a live run.
    skytest::write_whole_file(lock, std::string(host) + " " + std::to_string(::getpid()) + "\n");
    const tool_result stopped = folder.run(tool, sequence({"-o", "f_%d.exr"}));
    EXPECT_EQ(stopped.status, 2) << stopped.err;
    EXPECT_TRUE(is_one_line_naming(stopped, std::to_string(::getpid()))) << stopped.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"f_index.json.lock"});

    // A process that has ended (a child reaped here) left its lock.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    (void)folder.finish(gone);
    skytest::write_whole_file(lock, std::string(host) + " " + std::to_string(gone) + "\n");
    const tool_result r = folder.run(tool, sequence({"-o", "f_%d.exr"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(fs::exists(folder.out / "f_2.exr"));
}

// Outside a terminal a sequence says up front how many frames it renders,
// and its summary gives the wall time it took.
TEST(SequenceProgress, UpFrontLineAndWallTimeOutsideATerminal) {
    skytest::tool_folder folder;
    const tool_result r = folder.run(tool, sequence({"-o", "f_%d.exr"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = skytest::lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("3 frames"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("wall"), std::string::npos) << r.out;
}

// A temporary of the tool's own naming whose process is gone on this host
// is removed by the next run into the folder, whatever output it belonged
// to; a live process's and another host's stay.
TEST(SequenceOutput, StaleTemporariesOfOtherOutputsAreRemoved) {
    const std::string host = host_in_names();
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    skytest::tool_folder folder;
    (void)folder.finish(gone);
    const std::string stale = ".big.exr.skylight-" + host + "-" + std::to_string(gone) + "-Ab12Cd";
    const std::string live =
        ".big.exr.skylight-" + host + "-" + std::to_string(::getpid()) + "-Ef34Gh";
    const std::string other_host =
        ".big.exr.skylight-not_" + host + "-" + std::to_string(gone) + "-Ij56Kl";
    for (const std::string& name : {stale, live, other_host})
        skytest::write_whole_file(folder.out / name, "partial");
    const tool_result r = folder.run(tool, sequence({"-o", "small_%d.exr"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(folder.out / stale));
    EXPECT_TRUE(fs::exists(folder.out / live));
    EXPECT_TRUE(fs::exists(folder.out / other_host));
}
