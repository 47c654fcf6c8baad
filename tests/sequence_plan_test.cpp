// Planning a sequence: local times and durations as people type them, the
// frames from --from to --to, the share of one shard (given or taken from a
// Slurm job array), and the frame-numbered file names.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/sequence/frame_pattern.h"
#include "tools/sequence/sequence.h"
#include "tools/tool_error.h"

namespace {

using sequence::local_time;

// A parsed time is a calendar date plus the seconds since its midnight, so 04:00 becomes 4 * 3600
// = 14400 and 23:59:59 becomes 86399, the largest value a day can hold. Both the T and a space are
// taken as separator, and the seconds may be left out.
TEST(SequenceTimes, ParsesIsoLocalTimesAndRefusesOthers) {
    EXPECT_EQ(sequence::parse_local_time("2015-06-21T04:00"),
              (local_time{{2015, 6, 21}, 4 * 3600}));
    EXPECT_EQ(sequence::parse_local_time("2015-06-21 23:59:59"),
              (local_time{{2015, 6, 21}, 86399}));
    // 29 February is good in 2016 and refused in 2015 below, so the day is checked against the
    // month's length in that very year.
    EXPECT_EQ(sequence::parse_local_time("2016-02-29T00:00:00"), (local_time{{2016, 2, 29}, 0}));
    // Refusal is an empty result here, not an exception. Each string breaks one rule: a missing
    // time, a one-digit field, 24:00, minute or second 60, a day the year lacks, or a zone suffix,
    // which a local time must not carry.
    for (const char* bad :
         {"", "2015-06-21", "2015-06-21T4:00", "2015-06-21T24:00", "2015-06-21T12:60",
          "2015-06-21T12:00:60", "2015-02-29T00:00", "2015-06-21T12:00Z", "2015-06-21T12:00+01:00",
          "21/06/2015 12:00", "2015-06-21T12:00:0"}) {
        EXPECT_FALSE(sequence::parse_local_time(bad)) << bad;
    }
}

TEST(SequenceTimes, SecondsRoundTripAcrossMonthsYearsAndLeapDays) {
    // 1970-01-01 is day 0; 2000-03-01 follows a leap day; 1900 was no leap year.
    EXPECT_EQ(sequence::to_seconds({{1970, 1, 1}, 0}), 0);
    // From 28 February to 1 March is two days in 2000, a leap year because it divides by 400, but
    // one day in 1900, which divides by 100 only.
    EXPECT_EQ(sequence::to_seconds({{2000, 3, 1}, 0}) - sequence::to_seconds({{2000, 2, 28}, 0}),
              2 * sequence::seconds_per_day);
    EXPECT_EQ(sequence::to_seconds({{1900, 3, 1}, 0}) - sequence::to_seconds({{1900, 2, 28}, 0}),
              sequence::seconds_per_day);
    // Times before 1970 have negative seconds: 1969-12-31 23:59:59 is -1. Turning that back needs
    // division that rounds down, to day -1 and second 86399; rounding towards zero would give day
    // 0 and a negative time of day.
    for (const local_time& t : std::vector<local_time>{{{1969, 12, 31}, 86399},
                                                       {{2015, 12, 31}, 86399},
                                                       {{2016, 2, 29}, 43200},
                                                       {{1600, 1, 1}, 1},
                                                       {{2400, 12, 31}, 0}}) {
        EXPECT_EQ(sequence::from_seconds(sequence::to_seconds(t)), t)
            << sequence::format_local_time(t);
    }
    EXPECT_EQ(sequence::format_local_time({{2015, 6, 21}, 4 * 3600 + 5 * 60 + 6}),
              "2015-06-21T04:05:06");
}

// A duration is one optional sign, whole digits and one lower-case unit. Zero and negative values
// parse here; it is the frame planning that refuses them as a step.
TEST(SequenceTimes, DurationsInSecondsMinutesHoursDays) {
    const std::map<std::string, std::int64_t> good = {{"90s", 90},    {"1m", 60},   {"1h", 3600},
                                                      {"2d", 172800}, {"+5m", 300}, {"0s", 0},
                                                      {"-1h", -3600}};
    for (const auto& [text, seconds] : good)
        EXPECT_EQ(sequence::parse_duration(text), seconds) << text;
    // The last two are well formed and fail on size alone: the first does not fit in 64 bits,
    // while 36526 days would fit easily but lies over the parser's own limit.
    for (const char* bad : {"", "1", "h", "1.5h", "1 h", "1H", "1w", "--1h", "+-1h", "1hh",
                            "99999999999999999999s", "36526d"}) {
        EXPECT_FALSE(sequence::parse_duration(bad)) << bad;
    }
}

// The count is the whole steps between the ends plus one for the first frame: two hours in 1h
// steps give 2 + 1 = 3, two and a half hours still give 3, and 1439 minutes in 1m steps give 1440.
TEST(SequenceFrames, BothEndsIncludedAndTheLastWholeStepKept) {
    const auto t = sequence::plan_frame_times("2015-06-21T04:00", "2015-06-21T06:00", "1h");
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(t.at(0), (local_time{{2015, 6, 21}, 4 * 3600}));
    EXPECT_EQ(t.at(2), (local_time{{2015, 6, 21}, 6 * 3600}));
    // 04:00 to 06:30 in 1h: the half step at the end is not a frame.
    EXPECT_EQ(sequence::plan_frame_times("2015-06-21T04:00", "2015-06-21T06:30", "1h").count, 3);
    EXPECT_EQ(sequence::plan_frame_times("2015-06-21T04:00", "2015-06-21T04:00", "1h").count, 1);
    // A day of one-minute frames, and frames that cross midnight and a year.
    EXPECT_EQ(sequence::plan_frame_times("2015-06-21T00:00", "2015-06-21T23:59", "1m").count, 1440);
    // The frames are 23:30, 00:00 and 00:30, so frame 2 is 1800 seconds into the new year. The
    // count is asserted first because at(2) is only meaningful with three frames.
    const auto new_year = sequence::plan_frame_times("2015-12-31T23:30", "2016-01-01T00:30", "30m");
    ASSERT_EQ(new_year.count, 3);
    EXPECT_EQ(new_year.at(2), (local_time{{2016, 1, 1}, 1800}));
}

TEST(SequenceFrames, BadRangesAreUsageErrorsNamingTheOption) {
    struct bad_case {
        const char *from, *to, *step, *option;
    };
    // In the last case all three texts parse; the step is refused because one-second frames over
    // 99 years would be more than three billion.
    for (const bad_case& c :
         std::vector<bad_case>{{"2015-06-21T06:00", "2015-06-21T04:00", "1h", "--to"},
                               {"2015-06-21T04:00", "2015-06-21T06:00", "0s", "--step"},
                               {"2015-06-21T04:00", "2015-06-21T06:00", "-1h", "--step"},
                               {"2015-06-21T04:00", "2015-06-21T06:00", "1x", "--step"},
                               {"2015-06-21", "2015-06-21T06:00", "1h", "--from"},
                               {"2015-06-21T04:00", "tomorrow", "1h", "--to"},
                               {"2000-01-01T00:00", "2099-01-01T00:00", "1s", "--step"}}) {
        try {
            sequence::plan_frame_times(c.from, c.to, c.step);
            ADD_FAILURE() << c.from << " " << c.to << " " << c.step << " accepted";
        } catch (const usage_error& e) {
            // rfind with position 0 can match only at the start, so a result of 0 means that the
            // message begins with the option. The check after it keeps the message on one line.
            EXPECT_EQ(std::string(e.what()).rfind(c.option, 0), 0u) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

// Shard indexes count from zero, and frame n belongs to the shard whose index is n modulo the
// count: 2, 6 and 10 all leave 2 when divided by 4. Shards therefore interleave and never share a
// frame.
TEST(SequenceShards, GivenShardsAndTheirFrames) {
    const sequence::shard s = sequence::parse_shard("2/4", "--shard");
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.count, 4);
    std::vector<std::int64_t> frames;
    for (std::int64_t n = 0; n < 11; ++n) {
        if (s.includes(n)) frames.push_back(n);
    }
    EXPECT_EQ(frames, (std::vector<std::int64_t>{2, 6, 10}));
    // The index must be below the count, which rules out 4/4 and also 0/0, where no index would be
    // valid.
    for (const char* bad : {"4/4", "5/4", "-1/4", "0/0", "1", "1/", "/4", "a/b", "1/4/5", " 1/4"}) {
        EXPECT_THROW(sequence::parse_shard(bad, "--shard"), usage_error) << bad;
    }
}

TEST(SequenceShards, SlurmJobArrayTasksNumberedFromZero) {
    using env = std::map<std::string, std::string>;
    // The lookup is handed in as a function, so these cases read a map and not the environment of
    // the test run. It answers as getenv does, with a null pointer for an unset variable, which
    // differs from one set to an empty string.
    const auto shard_of = [](const env& e) {
        return sequence::shard_of_job_array([&e](const char* name) -> const char* {
            const auto it = e.find(name);
            return it == e.end() ? nullptr : it->second.c_str();
        });
    };
    // No array variables at all is a normal run: the result is empty and nothing is thrown.
    EXPECT_FALSE(shard_of({}));
    EXPECT_FALSE(shard_of({{"SLURM_JOB_ID", "12"}}));  // a job, not an array
    struct good_case {
        env variables;
        std::int64_t index, count;
    };
    // With the range known, the shard index is (id - min) / step: task 7 of 1-7:3 gives (7 - 1) /
    // 3 = 2. With only id and count, the id itself is the index.
    for (const good_case& c : std::vector<good_case>{
             // --array=0-63, as the variables alone and with the range's.
             {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_COUNT", "64"}}, 5, 64},
             {{{"SLURM_ARRAY_TASK_ID", "63"},
               {"SLURM_ARRAY_TASK_COUNT", "64"},
               {"SLURM_ARRAY_TASK_MIN", "0"},
               {"SLURM_ARRAY_TASK_MAX", "63"},
               {"SLURM_ARRAY_TASK_STEP", "1"}},
              63,
              64},
             // --array=1-64 and --array=1-7:3.
             {{{"SLURM_ARRAY_TASK_ID", "1"},
               {"SLURM_ARRAY_TASK_COUNT", "64"},
               {"SLURM_ARRAY_TASK_MIN", "1"},
               {"SLURM_ARRAY_TASK_MAX", "64"},
               {"SLURM_ARRAY_TASK_STEP", "1"}},
              0,
              64},
             {{{"SLURM_ARRAY_TASK_ID", "7"},
               {"SLURM_ARRAY_TASK_COUNT", "3"},
               {"SLURM_ARRAY_TASK_MIN", "1"},
               {"SLURM_ARRAY_TASK_MAX", "7"},
               {"SLURM_ARRAY_TASK_STEP", "3"}},
              2,
              3}}) {
        const auto s = shard_of(c.variables);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->index, c.index);
        EXPECT_EQ(s->count, c.count);
    }
    // A half-set or inconsistent array must throw, since falling back to a full run or a wrong
    // share would repeat or lose frames. Id 4 of 4 is past the last index, id 2 is not on the grid
    // 1, 4, 7, and a minimum without maximum and step is incomplete.
    for (const env& bad :
         std::vector<env>{{{"SLURM_ARRAY_TASK_ID", "3"}},
                          {{"SLURM_ARRAY_TASK_COUNT", "4"}},
                          {{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
                          {{"SLURM_ARRAY_TASK_ID", "-1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
                          {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "0"}},
                          {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
                          {{"SLURM_ARRAY_TASK_ID", ""}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
                          // --array=1,5,7: a list, not a range.
                          {{"SLURM_ARRAY_TASK_ID", "5"},
                           {"SLURM_ARRAY_TASK_COUNT", "3"},
                           {"SLURM_ARRAY_TASK_MIN", "1"},
                           {"SLURM_ARRAY_TASK_MAX", "7"},
                           {"SLURM_ARRAY_TASK_STEP", "1"}},
                          {{"SLURM_ARRAY_TASK_ID", "2"},
                           {"SLURM_ARRAY_TASK_COUNT", "3"},
                           {"SLURM_ARRAY_TASK_MIN", "1"},
                           {"SLURM_ARRAY_TASK_MAX", "7"},
                           {"SLURM_ARRAY_TASK_STEP", "3"}},
                          {{"SLURM_ARRAY_TASK_ID", "2"},
                           {"SLURM_ARRAY_TASK_COUNT", "3"},
                           {"SLURM_ARRAY_TASK_MIN", "0"}}}) {
        EXPECT_THROW(shard_of(bad), usage_error);
    }
}

TEST(SequenceFramePattern, OneIntegerConversionExpandedWithoutPrintf) {
    struct good_case {
        const char* pattern;
        std::int64_t frame;
        const char* path;
    };
    // The width is a minimum, so 123456 keeps its six digits under %04d. A doubled percent sign
    // becomes one, and a pattern without a conversion gives the same path for any frame.
    for (const good_case& c :
         std::vector<good_case>{{"frames/sky_%04d.exr", 7, "frames/sky_0007.exr"},
                                {"sky_%04d.exr", 123456, "sky_123456.exr"},
                                {"%d.hdr", 12, "12.hdr"},
                                {"f%3d.png", 5, "f  5.png"},
                                {"100%%_%02d.exr", 3, "100%_03.exr"},
                                {"single.exr", 9, "single.exr"}}) {
        const frame_pattern p(c.pattern, "--output");
        EXPECT_EQ(p.path_of(c.frame), c.path) << c.pattern;
    }
    EXPECT_TRUE(frame_pattern("a_%04d.exr", "-o").has_frame_number());
    EXPECT_FALSE(frame_pattern("a_100%%.exr", "-o").has_frame_number());
    // The text replaces the whole conversion and its width plays no part.
    EXPECT_EQ(frame_pattern("frames/sky_%04d.exr", "-o").with_frame_text("index"),
              "frames/sky_index.exr");
    // Anything beyond %d with an optional zero and a short width is refused when the pattern is
    // built: a second conversion, other types, flags, precision, length modifiers, a three-digit
    // width, positional or starred arguments, and a conversion cut off at the end.
    for (const char* bad :
         {"", "a_%04d_%04d.exr", "a_%s.exr", "a_%n.exr", "a_%x.exr", "a_%-4d.exr", "a_%+d.exr",
          "a_%.4d.exr", "a_%ld.exr", "a_%100d.exr", "a_%", "a_%04", "%1$d.exr", "a_%*d.exr"}) {
        EXPECT_THROW(frame_pattern(bad, "--output"), usage_error) << bad;
    }
}

}  // namespace
