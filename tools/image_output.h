// Writing sky maps as images, and the output file that appears only when
// complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class image_format { native, hdr, exr, png };

// "native", "hdr", "exr", "png"; nothing for anything else.
std::optional<image_format> image_format_named(std::string_view name);
const char* image_format_name(image_format format);
// From the file name's extension, ignoring case: .hdr Radiance, .exr
// OpenEXR, .png preview. Nothing for any other extension (the native file
// has none of its own).
std::optional<image_format> image_format_of_path(const std::string& path);

// The preview's tone map of one linear value: 1 - exp(-exposure * v) (soft
// saturation towards white, linear with slope `exposure` near black), then
// the sRGB transfer curve, quantised to 8 bits with rounding. Negative and
// not-a-number values give 0.
std::uint8_t preview_tone_map(float value, float exposure);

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

// A float RGB image: width x height pixels, rows from the top, each pixel
// three interleaved floats R, G, B (linear).
struct rgb_float_image {
    float* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// Whether a writer may use the image's own memory as its scratch space: the
// encoded .hdr scanlines and the 8-bit .png rows then take no memory of
// their own, and the pixel values are unspecified after the write.
enum class pixel_memory { keep, reuse };

enum class exr_compression { none, zip };
// "none", "zip"; nothing for anything else.
std::optional<exr_compression> exr_compression_named(std::string_view name);

struct image_write_settings {
    int threads = 0;         // worker threads for encoding (0: every core)
    float exposure = 0.25f;  // the .png preview's tone map
    exr_compression compression = exr_compression::zip;
    pixel_memory memory = pixel_memory::keep;
    std::string description;  // stored in the file's metadata
};

// Writes the image into the temporary file of `file` as Radiance RGBE
// (run-length scanlines), OpenEXR (32-bit float R, G, B) or an 8-bit sRGB
// PNG preview with preview_tone_map, and commits it. On failure the
// temporary file is removed and the destination left as it was; throws
// tool_failure "cannot write 'DESTINATION': REASON".
void write_rgb_image(atomic_output_file& file, image_format format, const rgb_float_image& image,
                     const image_write_settings& settings);
