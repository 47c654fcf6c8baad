/*
 * Judges an OpenEXR file by decoding it: the header must give the expected size and an R channel,
 * then R is read for all rows, and a std::exception on the way means false.
 */
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>

#include <exception>
#include <vector>

#include "tools/image/openexr_files.h"

bool openexr_file_is_complete(const std::string& path, int width, int height) {
    try {
        Imf::InputFile file(path.c_str(), 1);
        const Imath::Box2i window = file.header().dataWindow();
        // Both corners are inclusive: x from 0 to 4095 is 4096 pixels.
        if (window.max.x - window.min.x + 1 != width || window.max.y - window.min.y + 1 != height)
            return false;
        if (file.header().channels().findChannel("R") == nullptr) return false;
        std::vector<float> row(static_cast<std::size_t>(width));
        // The library addresses pixels by absolute x, hence the shifted base: with min.x 10, pixel
        // 10 lands in row[0].
        Imf::FrameBuffer buffer;
        // Every row into one row of memory: y stride 0.
        buffer.insert("R",
                      Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(row.data() - window.min.x),
                                 sizeof(float), 0));
        file.setFrameBuffer(buffer);
        file.readPixels(window.min.y, window.max.y);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
