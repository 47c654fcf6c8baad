// A progress bar on stderr, fed by the scene's progress callback.
//
// The callback may come from the host's worker threads, many times per
// second: updates are thread-safe (one thread draws at a time, the others
// skip) and throttled (a redraw only when the shown percentage changes and
// at most every 100 ms, plus the final 100%).
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>

class progress_bar {
public:
    // Draws only when enabled (the tool enables it when stderr is a terminal).
    progress_bar(std::FILE* stream, bool enabled);
    ~progress_bar();
    progress_bar(const progress_bar&) = delete;
    progress_bar& operator=(const progress_bar&) = delete;

    void update(float fraction);  // 0 to 1; any thread
    void finish();                // clears the bar's line; calling thread only, after the work

private:
    std::FILE* stream_;
    bool enabled_;
    std::mutex draw_;
    int shown_percent_ = -1;
    std::chrono::steady_clock::time_point last_draw_{};
    bool drawn_ = false;
};

// Whether the stream is a terminal.
bool is_terminal(std::FILE* stream);
