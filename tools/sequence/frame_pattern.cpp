/*
 * Parses an output name once, at construction, into the text before its frame number, the text
 * after it, a width and a padding flag. Expansion is then plain concatenation around a formatted
 * number. A name without a conversion stays whole in the prefix, and both expansion methods return
 * that unchanged.
 */
#include "tools/sequence/frame_pattern.h"

#include <string>

#include "tools/tool_error.h"

namespace {

// Widths beyond two digits would only pad file names with runs of zeros.
constexpr int max_width_digits = 2;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

frame_pattern::frame_pattern(std::string_view text, std::string_view option) : text_(text) {
    const auto refuse = [&](const std::string& why) {
        throw usage_error(std::string(option) + ": " + why + " in '" + text_ +
                          "'; a frame number is written %d, %4d or %04d, a percent sign %%");
    };
    // Literal characters go through this pointer, which moves to the suffix once the conversion is
    // read: "a_%04d.exr" gives prefix "a_", zero padding, width 4 and suffix ".exr".
    std::string* out = &prefix_;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            out->push_back(c);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out->push_back('%');
            ++i;
            continue;
        }
        // %[0][width]d
        std::size_t j = i + 1;
        bool zero = false;
        if (j < text.size() && text[j] == '0') {
            zero = true;
            ++j;
        }
        int width = 0;
        int digits = 0;
        while (j < text.size() && is_digit(text[j])) {
            // Counted before the multiplication, so the width cannot pass 99.
            if (++digits > max_width_digits) refuse("a frame number wider than 99 characters");
            width = width * 10 + (text[j] - '0');
            ++j;
        }
        if (j >= text.size() || text[j] != 'd') {
            // substr stops at the end of the text, so a lone '%' at the end is quoted as it is.
            refuse("'" + std::string(text.substr(i, j + 1 - i)) + "' is not a frame number");
        }
        if (has_conversion_) refuse("more than one frame number");
        has_conversion_ = true;
        zero_pad_ = zero;
        width_ = width;
        out = &suffix_;
        i = j;
    }
    if (prefix_.empty() && suffix_.empty() && !has_conversion_) {
        throw usage_error(std::string(option) + ": expects a file name, got ''");
    }
}

std::string frame_pattern::path_of(long long frame) const {
    if (!has_conversion_) return prefix_;
    std::string number = std::to_string(frame);
    // The width is a minimum: with %04d, frame 7 becomes 0007 and frame 12345 keeps its five
    // digits.
    if (number.size() < std::size_t(width_)) {
        number.insert(0, std::size_t(width_) - number.size(), zero_pad_ ? '0' : ' ');
    }
    return prefix_ + number + suffix_;
}

std::string frame_pattern::with_frame_text(std::string_view text) const {
    if (!has_conversion_) return prefix_;
    return prefix_ + std::string(text) + suffix_;
}
