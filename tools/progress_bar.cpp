/*
 * Shows progress on a stream either as a bar redrawn in place or as occasional log lines. update()
 * picks the form: it draws the bar when enabled, otherwise it goes to log_line() if log_lines()
 * was called before. The draw_ mutex guards the drawing state and the output; update() and
 * log_line() give up when it is taken, while log_lines() and finish() wait for it.
 */
#include "tools/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

constexpr auto redraw_interval = std::chrono::milliseconds(100);
constexpr int bar_width_chars = 40;
constexpr auto log_interval = std::chrono::seconds(10);

}  // namespace

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

progress_bar::progress_bar(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}

progress_bar::~progress_bar() { finish(); }

void progress_bar::log_lines(double total, std::string unit) {
    std::lock_guard<std::mutex> lock(draw_);
    logging_ = !enabled_;
    log_total_ = total;
    log_unit_ = std::move(unit);
    log_start_ = std::chrono::steady_clock::now();
    last_log_ = log_start_;
}

void progress_bar::update(float fraction) {
    if (!enabled_) {
        if (logging_) log_line(fraction);
        return;
    }
    // Not a number counts as nothing done.
    const float clamped = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f);
    // Truncated, so 100 appears only when the fraction reaches 1: 0.999 gives 99.
    const int percent = static_cast<int>(clamped * 100.0f);
    // Another thread drawing right now: skip, the next update catches up.
    std::unique_lock<std::mutex> lock(draw_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (percent == shown_percent_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && percent < 100 && now - last_draw_ < redraw_interval) return;
    // At 37 percent, 37 * 40 / 100 gives 14 filled places and leaves 26 blank.
    const int filled = percent * bar_width_chars / 100;
    std::string bar(std::size_t(filled), '#');
    bar.append(std::size_t(bar_width_chars - filled), ' ');
    std::fprintf(stream_, "\r[%s] %3d%%", bar.c_str(), percent);
    std::fflush(stream_);
    shown_percent_ = percent;
    last_draw_ = now;
    drawn_ = true;
}

void progress_bar::log_line(float fraction) {
    std::unique_lock<std::mutex> lock(draw_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_log_ < log_interval) return;
    last_log_ = now;
    const double done = std::clamp(std::isnan(fraction) ? 0.0 : double(fraction), 0.0, 1.0);
    const double seconds = std::chrono::duration<double>(now - log_start_).count();
    const double amount = done * log_total_;
    const double rate = seconds > 0.0 ? amount / seconds : 0.0;
    std::fprintf(stream_, "skylight: %.1f %% done, %.0f of %.0f %s, %.3g %s/s", done * 100.0,
                 amount, log_total_, log_unit_.c_str(), rate, log_unit_.c_str());
    // The estimate assumes the average pace so far: a quarter done after 30 s leaves 30 * 0.75 /
    // 0.25 = 90 s, shown as 1 min 30 s. With nothing done it would divide by zero.
    if (done > 0.0) {
        std::fprintf(stream_, ", about %s left\n",
                     duration_text(seconds * (1.0 - done) / done).c_str());
    } else {
        std::fprintf(stream_, "\n");
    }
    std::fflush(stream_);
}

void progress_bar::finish() {
    std::lock_guard<std::mutex> lock(draw_);
    if (!drawn_) return;
    // Blank the bar so that what follows starts on a clean line.
    std::fprintf(stream_, "\r%*s\r", bar_width_chars + 8, "");
    std::fflush(stream_);
    // Back to the undrawn state: a second finish(), such as the destructor's, prints nothing, and
    // a later update draws without waiting.
    drawn_ = false;
    shown_percent_ = -1;
}

std::string duration_text(double seconds) {
    char text[64];
    // Written negated so that not-a-number lands here too, along with values too large for the
    // cast.
    if (!(seconds < 1e9)) return "a long time";
    // Rounded before the unit is chosen: 59.6 becomes 60 and reads 1 min 00 s, not 60 s.
    const long long s = static_cast<long long>(seconds + 0.5);
    if (s < 60) {
        std::snprintf(text, sizeof text, "%lld s", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, s / 60 % 60);
    }
    return text;
}
