// Output names of a sequence: a file name with one printf-style integer
// conversion for the frame number ("frames/sky_%04d.exr").
//
// The pattern is parsed and expanded here, never handed to printf: a user's
// text is not a format string. Accepted: exactly one "%d" with an optional
// '0' flag and a width of up to two digits ("%d", "%4d", "%04d"), and "%%"
// for a literal percent sign. Anything else after a '%' is refused. A name
// without a conversion is accepted too; it names a single frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class frame_pattern {
public:
    // Throws usage_error naming `option` and what is wrong with the text.
    frame_pattern(std::string_view text, std::string_view option);

    // Whether the pattern holds a frame number (else every frame would get
    // the same name).
    bool has_frame_number() const { return has_conversion_; }
    // The file name of a frame (frame >= 0).
    std::string path_of(long long frame) const;
    // The pattern with the frame number replaced by `text` ("index"), for
    // names derived from it.
    std::string with_frame_text(std::string_view text) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string prefix_;  // before the conversion, "%%" already made "%"
    std::string suffix_;  // after it
    bool has_conversion_ = false;
    bool zero_pad_ = false;
    int width_ = 0;
};
