/*
 * Builds the whole index as JSON text, then writes it to a temporary file. The commit comes only
 * after a full write and a successful close, and each failure checked here throws before it.
 */
#include "tools/sequence/sequence_index.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/image/output_file.h"
#include "tools/tool_error.h"

std::string sequence_index_json(const sequence_index& index) {
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    for (const sequence_index_entry& e : index.frames) {
        nlohmann::ordered_json f;
        f["frame"] = e.frame;
        f["file"] = e.file;
        f["local_time"] = sequence::format_local_time(e.local);
        // Unknown values are written as null, so each frame has the same keys.
        if (e.universal) {
            f["ut"] = sequence::format_local_time(*e.universal) + "Z";
        } else {
            f["ut"] = nullptr;
        }
        // The sign is written apart from the magnitude, or -1800 s would lose it in a zero hour.
        // It gives 30 minutes and "-00:30"; seconds short of a minute are dropped.
        if (e.utc_offset_s) {
            const std::int64_t minutes =
                (*e.utc_offset_s < 0 ? -*e.utc_offset_s : *e.utc_offset_s) / 60;
            char text[16];
            std::snprintf(text, sizeof text, "%c%02d:%02d", *e.utc_offset_s < 0 ? '-' : '+',
                          int(minutes / 60), int(minutes % 60));
            f["utc_offset"] = text;
        } else {
            f["utc_offset"] = nullptr;
        }
        f["sun_altitude_deg"] = e.sun_altitude_deg;
        f["sun_azimuth_deg"] = e.sun_azimuth_deg;
        f["moon_altitude_deg"] = e.moon_altitude_deg;
        f["moon_azimuth_deg"] = e.moon_azimuth_deg;
        f["moon_fraction"] = e.moon_fraction;
        frames.push_back(std::move(f));
    }
    nlohmann::ordered_json out;
    out["pattern"] = index.pattern;
    out["from"] = sequence::format_local_time(index.times.from);
    // Taken from the planned times and not from the entries, so count must be at least 1.
    out["last"] = sequence::format_local_time(index.times.at(index.times.count - 1));
    out["step_s"] = index.times.step_seconds;
    out["frame_count"] = index.times.count;
    out["frames"] = std::move(frames);
    return out.dump(1) + '\n';
}

void write_sequence_index(const std::string& path, const sequence_index& index) {
    const std::string text = sequence_index_json(index);
    atomic_output_file file(path);
    std::FILE* f = std::fopen(file.temporary_path().c_str(), "wb");
    if (f == nullptr) {
        throw tool_failure("cannot write '" + path + "': " + std::strerror(errno));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved because fclose may overwrite errno.
    const int write_error = errno;
    // fclose is tested first so that the stream is closed even after a short write. It also
    // flushes buffered data, so a full disk may show up only here.
    if (std::fclose(f) != 0 || !written) {
        throw tool_failure("cannot write '" + path +
                           "': " + std::strerror(written ? errno : write_error));
    }
    file.commit();
}
