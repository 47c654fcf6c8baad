#include "tools/sequence/sequence_options.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

void add_sequence_time_options(CLI::App& command, sequence_options& o) {
    CLI::Option* from =
        command
            .add_option("--from", o.from,
                        "Render a sequence: the first frame's local date and time of the place, "
                        "YYYY-MM-DDTHH:MM[:SS] (with --to and --step; replaces --date and "
                        "--hour; the zone as for them, --utc-offset or --tz)")
            ->type_name("DATE_TIME");
    CLI::Option* to =
        command
            .add_option("--to", o.to,
                        "The sequence's last local date and time; included when a whole number "
                        "of steps from --from")
            ->type_name("DATE_TIME");
    CLI::Option* step =
        command
            .add_option("--step", o.step,
                        "Time between frames: a whole number with s, m, h or d (90s, 1m, 1h, 1d)")
            ->type_name("DURATION");
    o.from_option = from;
    from->needs(to)->needs(step);
    to->needs(from);
    step->needs(from);
    for (const char* name : {"--date", "--hour"}) {
        CLI::Option* replaced = command.get_option_no_throw(name);
        if (replaced != nullptr) from->excludes(replaced);
    }

    CLI::Option* shard =
        command
            .add_option(
                "--shard", o.shard,
                "Render only the frames whose number is I modulo N (0 <= I < N), to share a "
                "sequence between processes or machines. Unset, a task of a Slurm job array "
                "takes its share from SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT")
            ->type_name("I/N")
            ->needs(from);
    o.shard_option = shard;
    o.command = &command;
}

void add_sequence_options(CLI::App& command, sequence_options& o) {
    add_sequence_time_options(command, o);
    CLI::Option* from = command.get_option("--from");
    CLI::Option* resume =
        command
            .add_flag("--resume", o.resume,
                      "Skip the frames this sequence has already rendered: a frame is kept when "
                      "the index records a run of the same settings (every option that shapes a "
                      "frame, and the tool's version) and its file is complete; the others are "
                      "rendered again. An index of other settings is refused (exit 2) unless "
                      "--force")
            ->needs(from);
    command
        .add_flag("--force", o.force,
                  "With --resume: render the frames again when the index is of another run's "
                  "settings (else refused)")
        ->needs(resume);
    o.index_option =
        command
            .add_option("--index", o.index,
                        "The sequence's JSON index (every frame's number, file, local time, "
                        "universal time, sun and moon altitude and azimuth); default: the "
                        "output pattern with 'index' for the frame number and the extension "
                        ".json (frames/sky_%04d.exr: frames/sky_index.json)")
            ->type_name("FILE")
            ->needs(from);
}

std::string sequence_settings_line(const sequence_options& o) {
    if (o.command == nullptr) return {};
    static const std::set<std::string> not_shaping = {
        "--help",  "--to",      "--shard",  "--resume",  "--force",
        "--index", "--threads", "--output", "--verbose", "--plugin"};
    std::vector<std::pair<std::string, std::string>> given;
    for (const CLI::Option* option : o.command->get_options()) {
        if (option->count() == 0) continue;
        const std::string name = option->get_lnames().empty() ? option->get_single_name()
                                                              : "--" + option->get_lnames().front();
        if (not_shaping.count(name) != 0) continue;
        std::string values;
        for (const std::string& v : option->results()) {
            if (!values.empty()) values += ',';
            values += v;
        }
        given.emplace_back(name, values);
    }
    std::stable_sort(given.begin(), given.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string line = o.command->get_name();
    for (const auto& [name, values] : given) line += ' ' + name + '=' + values;
    return line;
}
