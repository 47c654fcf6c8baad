// The output file that appears only when complete.
#pragma once

#include <string>

// An output file written under a temporary name in the destination's folder
// and renamed to the destination on commit(), so that a failed or
// interrupted write never leaves a partial file under the destination's
// name. Without commit() the temporary file is removed.
//
// The temporary is ".<file>.skylight-<host>-<pid>-XXXXXX". A process killed
// outright (SIGKILL, a crash) cannot remove it; the next output to the same
// file removes every such leftover of this host whose process is gone.
// Replacing an existing file keeps its permission bits.
class atomic_output_file {
public:
    // Creates the temporary file (readable as umask allows, or as the file it
    // replaces is). Throws
    // tool_failure naming the destination when the folder is not writable or
    // the destination exists and is not a regular file (a folder, a device).
    // A symbolic link is written through: the file it names is replaced.
    explicit atomic_output_file(std::string destination);
    ~atomic_output_file();
    atomic_output_file(const atomic_output_file&) = delete;
    atomic_output_file& operator=(const atomic_output_file&) = delete;

    const std::string& temporary_path() const { return temporary_; }
    const std::string& destination() const { return destination_; }
    // Where commit() puts the file.
    const std::string& final_path() const { return rename_to_; }
    // Renames the temporary file to the destination; throws tool_failure on
    // failure (and removes the temporary file).
    void commit();
    // Removes the temporary file now.
    void discard();

private:
    std::string destination_;
    std::string rename_to_;  // the destination, or the file a symbolic link there names
    std::string temporary_;
    bool open_ = false;
    int watch_slot_ = -1;  // where the signal handler finds the temporary file
};
