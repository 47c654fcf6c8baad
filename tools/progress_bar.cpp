#include "tools/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr auto redraw_interval = std::chrono::milliseconds(100);
constexpr int bar_width_chars = 40;

}  // namespace

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

progress_bar::progress_bar(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}

progress_bar::~progress_bar() { finish(); }

void progress_bar::update(float fraction) {
    if (!enabled_) return;
    // Not a number counts as nothing done.
    const float clamped = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f);
    const int percent = static_cast<int>(clamped * 100.0f);
    // Another thread drawing right now: skip, the next update catches up.
    std::unique_lock<std::mutex> lock(draw_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (percent == shown_percent_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && percent < 100 && now - last_draw_ < redraw_interval) return;
    const int filled = percent * bar_width_chars / 100;
    std::string bar(std::size_t(filled), '#');
    bar.append(std::size_t(bar_width_chars - filled), ' ');
    std::fprintf(stream_, "\r[%s] %3d%%", bar.c_str(), percent);
    std::fflush(stream_);
    shown_percent_ = percent;
    last_draw_ = now;
    drawn_ = true;
}

void progress_bar::finish() {
    std::lock_guard<std::mutex> lock(draw_);
    if (!drawn_) return;
    // Blank the bar so that what follows starts on a clean line.
    std::fprintf(stream_, "\r%*s\r", bar_width_chars + 8, "");
    std::fflush(stream_);
    drawn_ = false;
    shown_percent_ = -1;
}
