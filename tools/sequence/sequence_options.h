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

    const CLI::Option* from_option = nullptr;
    const CLI::Option* shard_option = nullptr;
    const CLI::Option* index_option = nullptr;

    bool requested() const { return from_option != nullptr && from_option->count() > 0; }
    bool shard_given() const { return shard_option != nullptr && shard_option->count() > 0; }
    bool index_given() const { return index_option != nullptr && index_option->count() > 0; }
};

// Adds --from, --to, --step, --shard, --resume and --index to a command that
// already has --date and --hour (which a sequence replaces).
void add_sequence_options(CLI::App& command, sequence_options& options);
