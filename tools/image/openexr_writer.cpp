#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfThreading.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include "tools/image/file_sink.h"
#include "tools/image/openexr_files.h"
#include "tools/tool_error.h"

namespace {

// OpenEXR's output stream over the tool's buffered file: the library
// writes each chunk as it is done and, at the end, seeks back to fill in the
// table of chunk offsets.
class sink_stream final : public Imf::OStream {
public:
    sink_stream(file_sink& sink, const std::string& path)
        : Imf::OStream(path.c_str()), sink_(sink) {}
    void write(const char c[], int n) override { sink_.write(c, std::size_t(n)); }
    std::uint64_t tellp() override { return sink_.position(); }
    void seekp(std::uint64_t position) override { sink_.seek(position); }

private:
    file_sink& sink_;
};

int encoding_threads(int threads) {
    if (threads > 0) return threads;
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// The library's pool is process-wide and resizing it replaces it: images
// written at once on several threads (a sequence's frames) would have it
// replaced under them. Resized only when the size changes, one thread at a
// time; every frame of a sequence asks for the same size, so it is set once.
void size_library_pool(int threads) {
    static std::mutex pool_mutex;
    static int pool_threads = 0;
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (pool_threads == threads) return;
    Imf::setGlobalThreadCount(threads);
    pool_threads = threads;
}

Imf::Compression library_compression(exr_compression c) {
    switch (c) {
        case exr_compression::zip:
            return Imf::ZIP_COMPRESSION;
        case exr_compression::zips:
            return Imf::ZIPS_COMPRESSION;
        case exr_compression::piz:
            return Imf::PIZ_COMPRESSION;
        case exr_compression::rle:
            return Imf::RLE_COMPRESSION;
        case exr_compression::none:
            break;
    }
    return Imf::NO_COMPRESSION;
}

}  // namespace

void write_openexr_file(const std::string& path, const rgb_float_image& image,
                        const image_write_settings& settings) {
    file_sink sink(path);
    try {
        Imf::Header header(image.width, image.height);
        header.compression() = library_compression(settings.compression);
        for (const char* name : {"R", "G", "B"})
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        header.insert("software", Imf::StringAttribute("skylight " SKYLIGHT_VERSION));
        if (!settings.description.empty()) Imf::addComments(header, settings.description);
        if (settings.colour_space) {
            const chromaticities c = chromaticities_of(*settings.colour_space);
            Imf::addChromaticities(
                header, Imf::Chromaticities(IMATH_NAMESPACE::V2f(c.red[0], c.red[1]),
                                            IMATH_NAMESPACE::V2f(c.green[0], c.green[1]),
                                            IMATH_NAMESPACE::V2f(c.blue[0], c.blue[1]),
                                            IMATH_NAMESPACE::V2f(c.white[0], c.white[1])));
        }
        for (const auto& [name, value] : settings.attributes)
            header.insert(name, Imf::StringAttribute(value));

        // The chunks are compressed on the library's pool; with one thread
        // it works on the calling thread alone.
        const int threads = encoding_threads(settings.threads);
        if (threads > 1) size_library_pool(threads);
        sink_stream stream(sink, path);
        Imf::OutputFile file(stream, header, threads > 1 ? threads : 0);
        Imf::FrameBuffer frame;
        const std::size_t x_stride = 3 * sizeof(float);
        const std::size_t y_stride = x_stride * std::size_t(image.width);
        const char* names[] = {"R", "G", "B"};
        for (int c = 0; c < 3; ++c) {
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(image.pixels + c),
                                              x_stride, y_stride));
        }
        file.setFrameBuffer(frame);
        file.writePixels(image.height);
    } catch (const tool_failure&) {
        throw;
    } catch (const std::exception& e) {
        throw tool_failure(e.what());
    }
    sink.close();
}
