// The lock of a sequence: a file beside its index, "<index>.lock", holding
// the host and process id of the run that renders it, so that a second run
// on the same sequence (whose frames would mix with the first one's) is
// stopped before it renders anything. The shards of one sequence lock
// "<index>.shard-I-of-N.lock" each, so that they run side by side.
#pragma once

#include <string>

class sequence_lock {
public:
    // Takes the lock. A lock left by a process that is gone from this host
    // is taken over; one of a live process, or of another host (which this
    // host cannot see), throws usage_error naming it. Throws tool_failure
    // when the lock file cannot be made.
    explicit sequence_lock(std::string path);
    ~sequence_lock();  // removes the lock file
    sequence_lock(const sequence_lock&) = delete;
    sequence_lock& operator=(const sequence_lock&) = delete;

private:
    std::string path_;
};
