/*
 * Registers the sequence options on a CLI11 command, binds their values to the fields of o and
 * declares which options need or exclude each other. CLI11 enforces those relations while parsing,
 * and o must outlive that parsing because the fields are bound by reference. The texts are only
 * stored here; their format is not checked.
 */
#include "tools/sequence/sequence_options.h"

void add_sequence_options(CLI::App& command, sequence_options& o) {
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
    // The command owns the option objects, so the pointers kept in o are valid only while it
    // lives.
    o.from_option = from;
    // A need works in one direction, so both directions are declared: giving one of the three
    // requires the other two.
    from->needs(to)->needs(step);
    to->needs(from);
    step->needs(from);
    for (const char* name : {"--date", "--hour"}) {
        // Gives null when the command has no such option. Options added after this call are not
        // excluded, so --date and --hour must be registered first.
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
    command
        .add_flag("--resume", o.resume,
                  "Skip the frames whose file exists (files appear only when complete)")
        ->needs(from);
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
