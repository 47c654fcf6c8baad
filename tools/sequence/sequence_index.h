// The index of a sequence: one JSON file listing every frame with its file,
// its local time, its universal time and where the sun and the moon stand,
// for scripts that pick frames (sunrise, the moon above the horizon) or
// label them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
};

struct sequence_index {
    std::string pattern;  // the output pattern as given
    sequence::frame_times times;
    std::vector<sequence_index_entry> frames;
};

// The index as JSON text (the same text for the same sequence, whichever
// process writes it).
std::string sequence_index_json(const sequence_index& index);

// Writes it to path under a temporary name, renamed when complete. Throws
// tool_failure.
void write_sequence_index(const std::string& path, const sequence_index& index);
