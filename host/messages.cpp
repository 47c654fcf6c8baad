// Messages of the stand-in host: printf-style qor_info/note/warning/error,
// formatted in full and handed to one process-wide sink (stderr by default,
// or a capture in tests).
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "host/host.h"

namespace qorhost {

namespace {

void print_to_stderr(severity level, std::string_view text) {
    // One write per message, so that lines from several threads do not mix.
    std::string line = severity_name(level);
    line += ": ";
    line += text;
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The mutex covers only the pointer. Sinks are shared and const, so a thread that has copied the
// pointer keeps its sink alive while another thread installs a new one.
struct sink_registry {
    std::mutex mutex;
    std::shared_ptr<const message_sink> sink =
        std::make_shared<const message_sink>(print_to_stderr);
};

sink_registry& registry() {
    // Built on first use, and once only even if several threads arrive together, so a message sent
    // while other globals are still being constructed finds a ready sink.
    static sink_registry r;
    return r;
}

std::shared_ptr<const message_sink> current_sink() {
    sink_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.sink;
}

__attribute__((format(printf, 2, 0))) void emit(severity level, const char* format,
                                                std::va_list args) {
    if (format == nullptr) return;
    char small[256];
    std::va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets the copy and args stays unread
    // for the second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return;  // an encoding error in the arguments
    std::string text;
    // The measured length excludes the terminator: 255 characters fit in small, while 256 take the
    // other branch, where the string grows to 257 for the terminator and is cut back to 256.
    if (static_cast<std::size_t>(length) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(length));
    } else {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    // Called outside the lock: a sink may itself replace the sink or report.
    const std::shared_ptr<const message_sink> sink = current_sink();
    if (sink && *sink) (*sink)(level, text);
}

}  // namespace

const char* severity_name(severity s) {
    switch (s) {
        case severity::info:
            return "info";
        case severity::note:
            return "note";
        case severity::warning:
            return "warning";
        case severity::error:
            return "error";
    }
    // Reached only by a value that no case names, so a sink that prints the name still has a
    // usable word.
    return "message";
}

message_sink set_message_sink(message_sink sink) {
    // An empty function selects the stderr printer, so passing one restores the default. The new
    // sink is built before the lock is taken, which keeps allocation out of the locked section.
    auto next = std::make_shared<const message_sink>(sink ? std::move(sink)
                                                          : message_sink(print_to_stderr));
    sink_registry& r = registry();
    // Declared outside the locked block so that, if this is the last reference, the old sink is
    // destroyed after the mutex is released. A sink whose destructor reports a message would
    // otherwise deadlock.
    std::shared_ptr<const message_sink> previous;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        previous = std::exchange(r.sink, std::move(next));
    }
    // Returns a copy, because emit on another thread may still be running the shared one.
    return previous ? *previous : message_sink(print_to_stderr);
}

struct message_capture::state {
    mutable std::mutex mutex;
    std::vector<entry> entries;
};

message_capture::message_capture() : state_(std::make_shared<state>()) {
    // The sink holds the state too: a message still being delivered on
    // another thread when the capture ends finds it alive.
    previous_ = set_message_sink([st = state_](severity level, std::string_view text) {
        std::lock_guard<std::mutex> lock(st->mutex);
        st->entries.push_back(entry{level, std::string(text)});
    });
}

// Puts back the sink found at construction, so nested captures must end in reverse order;
// otherwise the sink of a capture that has already ended would be reinstalled.
message_capture::~message_capture() { set_message_sink(std::move(previous_)); }

std::vector<message_capture::entry> message_capture::entries() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->entries;
}

// Joins the matching messages in arrival order with nothing between them: warnings "a" and "b"
// give "ab".
std::string message_capture::text(severity level) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::string all;
    for (const entry& e : state_->entries)
        if (e.level == level) all += e.text;
    return all;
}

std::size_t message_capture::count(severity level) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::size_t n = 0;
    for (const entry& e : state_->entries)
        if (e.level == level) ++n;
    return n;
}

void message_capture::clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->entries.clear();
}

}  // namespace qorhost

#define QORHOST_MESSAGE(function, level)                       \
    void function(const char* format, ...) {                   \
        std::va_list args;                                     \
        va_start(args, format);                                \
        qorhost::emit(qorhost::severity::level, format, args); \
        va_end(args);                                          \
    }

QORHOST_MESSAGE(qor_info, info)
QORHOST_MESSAGE(qor_note, note)
QORHOST_MESSAGE(qor_warning, warning)
QORHOST_MESSAGE(qor_error, error)

#undef QORHOST_MESSAGE
