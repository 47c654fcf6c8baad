// `skylight probe --from ... --to ... --step ...`: the daylight figures of
// every instant of a sequence, one row each, as CSV or JSON lines. The rows
// are measured in parallel (each thread on a scene of its own) and written
// in time order; each holds exactly what a single `skylight probe` at that
// instant prints.
#pragma once

#include <host/host.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands/probe_figures.h"
#include "tools/commands/probe_options.h"
#include "tools/sequence/sequence.h"
#include "tools/session/module_session.h"

// Largest number of rows without --force (a year of 5-minute rows).
constexpr long long max_probe_rows_unforced = 100'000;

// One instant's figures and when they hold.
struct probe_row {
    std::int64_t frame = 0;
    sequence::local_time local;
    std::optional<sequence::local_time> universal;  // nothing when the zone is unknown
    nlohmann::ordered_json figures;                 // as `skylight probe --json` prints them
};

// The times of the options' sequence, checked (usage_error, naming the
// option, for bad times and steps and above the guard without --force).
sequence::frame_times probe_sequence_times(const probe_options& options);

// Measures this process's share of the rows (--shard or a Slurm job array's
// task) on the workers, in time order. `block` is checked and filled from
// the options; its date and hour are replaced row by row.
std::vector<probe_row> measure_probe_rows(const module_session& session,
                                          const qorhost::instance_block& block,
                                          const probe_options& options,
                                          const probe_request& request,
                                          const sequence::frame_times& times);

// The rows as CSV (a header line of column names, which carry their units)
// or as JSON lines.
std::string probe_rows_csv(const std::vector<probe_row>& rows);
std::string probe_rows_jsonl(const std::vector<probe_row>& rows);

// The JSON line of one row: frame, local_time, universal_time, then the figures.
nlohmann::ordered_json probe_row_json(const probe_row& row);

// Throws usage_error before anything is measured or written for bad times,
// steps, shards, outputs or a sequence above the guard; tool_failure when a
// row cannot be measured or the file cannot be written.
int run_probe_sequence(const probe_options& options, const probe_request& request);
