// A progress bar on stderr, fed by the scene's progress callback.
//
// The callback may come from the host's worker threads, many times per
// second: updates are thread-safe (one thread draws at a time, the others
// skip) and throttled (a redraw only when the shown percentage changes and
// at most every 100 ms, plus the final 100%). Outside a terminal it can
// write progress lines instead (log_lines).
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

class progress_bar {
public:
    // Draws only when enabled (the tool enables it when stderr is a terminal).
    progress_bar(std::FILE* stream, bool enabled);
    ~progress_bar();
    progress_bar(const progress_bar&) = delete;
    progress_bar& operator=(const progress_bar&) = delete;

    void update(float fraction);  // 0 to 1; any thread
    void finish();                // clears the bar's line; calling thread only, after the work

    // Where no bar is drawn (stderr not a terminal: a batch job, nohup), the
    // progress as lines instead, at most one every 10 s: the share done, how
    // much of the work (`total` of `unit`: frames, samples), the rate and
    // the time left. Call before the work starts.
    void log_lines(double total, std::string unit);

private:
    std::FILE* stream_;
    bool enabled_;
    std::mutex draw_;
    int shown_percent_ = -1;
    std::chrono::steady_clock::time_point last_draw_{};
    bool drawn_ = false;
    void log_line(float fraction);
    bool logging_ = false;
    double log_total_ = 0.0;
    std::string log_unit_;
    std::chrono::steady_clock::time_point log_start_{};
    std::chrono::steady_clock::time_point last_log_{};
};

// Whether the stream is a terminal.
bool is_terminal(std::FILE* stream);

// A duration for people: "42 s", "3 min 07 s", "2 h 05 min".
std::string duration_text(double seconds);
