// The command-line options of a sequence, shared by the commands that
// render frames.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

struct sequence_options {
    std::string from;   // --from, local date and time
    std::string to;     // --to
    std::string step;   // --step
    std::string shard;  // --shard I/N
    std::string index;  // --index FILE, default derived from the output pattern
    bool resume = false;
    bool force = false;  // --force: resume over the index of another run

    const CLI::Option* from_option = nullptr;
    const CLI::Option* shard_option = nullptr;
    const CLI::Option* index_option = nullptr;
    const CLI::App* command = nullptr;  // the command the options belong to

    bool requested() const { return from_option != nullptr && from_option->count() > 0; }
    bool shard_given() const { return shard_option != nullptr && shard_option->count() > 0; }
    bool index_given() const { return index_option != nullptr && index_option->count() > 0; }
};

// Adds --from, --to, --step and --shard (the times of a sequence and this
// process's share of them) to a command that already has --date and --hour.
void add_sequence_time_options(CLI::App& command, sequence_options& options);
// Adds those and --resume, --force and --index.
void add_sequence_options(CLI::App& command, sequence_options& options);

// The settings of a sequence's run as one canonical line: every option of
// the command that was given and shapes a frame, sorted by name, with its
// values as given ("--lat=48.1 --set=turbidity=4 --step=30m ..."). Leaves
// out what only chooses which frames are rendered where, and how fast
// (--to, --shard, --resume, --force, --index, --threads, --output, --verbose,
// --plugin). Two runs whose frames may stand for each other have the same
// line.
std::string sequence_settings_line(const sequence_options& options);
