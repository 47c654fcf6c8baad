// The index of a sequence: one JSON file listing every frame with its file,
// its local time, its universal time and where the sun and the moon stand,
// for scripts that pick frames (sunrise, the moon above the horizon) or
// label them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sequence/light_records.h"
#include "tools/sequence/sequence.h"

struct sequence_index_entry {
    std::int64_t frame = 0;
    std::string file;
    sequence::local_time local;
    std::optional<sequence::local_time> universal;  // nothing when the zone is unknown
    std::optional<std::int64_t> utc_offset_s;       // east positive; nothing when unknown
    double sun_altitude_deg = 0.0;
    double sun_azimuth_deg = 0.0;
    double moon_altitude_deg = 0.0;
    double moon_azimuth_deg = 0.0;
    double moon_fraction = 0.0;
    light_records light;  // the lamps' light at the frame's time
};

struct sequence_index {
    std::string pattern;       // the output pattern as given
    std::string settings;      // the run's settings line (sequence_settings_line)
    std::string tool_version;  // the version of the tool that wrote it
    sequence::frame_times times;
    std::vector<sequence_index_entry> frames;
};

// The index as JSON text (the same text for the same sequence, whichever
// process writes it).
std::string sequence_index_json(const sequence_index& index);

// Writes it to path under a temporary name, renamed when complete. Throws
// tool_failure.
void write_sequence_index(const std::string& path, const sequence_index& index);

// What an index on disk says of the run that wrote it.
struct recorded_run {
    std::string settings;      // empty when the index records none (older tools)
    std::string tool_version;  // likewise
};

// Reads the run of the index at path; nothing when there is no file there.
// An index that cannot be read or parsed is a run of no settings.
std::optional<recorded_run> read_recorded_run(const std::string& path);
