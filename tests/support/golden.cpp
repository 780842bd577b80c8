// Golden frames: reading recorded frames, PNG files through libpng, and the
// tolerant comparison.
#include "tests/support/golden.h"

#include <png.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

// Size of the TGA header; width, height, image type and bit depth sit at fixed offsets in it.
enum { TGA_HEADER_SIZE = 18 };

bool readRecordedFrame(const std::string &path, Picture *picture)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(file), {});
    if (bytes.size() < TGA_HEADER_SIZE)
        return false;
    const uint8_t *header = reinterpret_cast<const uint8_t *>(bytes.data());
    int width = header[12] | header[13] << 8, height = header[14] | header[15] << 8;
    // Image type 2 is uncompressed true-colour and byte 16 holds the bits per pixel, so only
    // 24-bit uncompressed frames pass.
    bool uncompressedColour = header[2] == 2 && header[16] == 24;
    size_t size = static_cast<size_t>(width) * height * 3;
    // The file must be exactly header plus pixels: a 640 by 480 frame is 18 + 921600 bytes, and a
    // missing file reads as empty and fails the size check above.
    if (!uncompressedColour || bytes.size() != TGA_HEADER_SIZE + size)
        return false;
    picture->width = width;
    picture->height = height;
    picture->rgb.resize(size);
    // Rows come bottom first, pixels as blue, green, red.
    for (int y = 0; y < height; y++) {
        // Output row y comes from stored row height - 1 - y, so the picture ends up top row first
        // like a Picture.
        const uint8_t *row = header + TGA_HEADER_SIZE + static_cast<size_t>(height - 1 - y) * width * 3;
        uint8_t *out = &picture->rgb[static_cast<size_t>(y) * width * 3];
        for (int x = 0; x < width; x++) {
            out[x * 3] = row[x * 3 + 2];
            out[x * 3 + 1] = row[x * 3 + 1];
            out[x * 3 + 2] = row[x * 3];
        }
    }
    return true;
}

bool readPng(const std::string &path, Picture *picture)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // libpng converts whatever the file stores to 8-bit RGB, so PNG_IMAGE_SIZE below is width *
    // height * 3, the same layout as a recorded frame.
    image.format = PNG_FORMAT_RGB;
    picture->width = image.width;
    picture->height = image.height;
    picture->rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

bool writePng(const std::string &path, const Picture &picture)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr);
}

FrameComparison compareFrames(const Picture &recorded, const Picture &reference)
{
    FrameComparison comparison = {};
    comparison.sameSize = recorded.width == reference.width && recorded.height == reference.height;
    if (!comparison.sameSize)
        return comparison;
    // Starts the difference picture as a copy of the reference; each pixel is then replaced in
    // place.
    comparison.difference = reference;
    size_t pixels = reference.rgb.size() / 3;
    for (size_t pixel = 0; pixel < pixels; pixel++) {
        const uint8_t *a = &recorded.rgb[pixel * 3], *b = &reference.rgb[pixel * 3];
        uint8_t *out = &comparison.difference.rgb[pixel * 3];
        bool differs = false;
        for (int channel = 0; channel < 3; channel++)
            differs |= std::abs(a[channel] - b[channel]) > GOLDEN_CHANNEL_TOLERANCE;
        comparison.differing += differs;
        for (int channel = 0; channel < 3; channel++)
            out[channel] = differs ? (channel == 1 ? 0 : 255) : out[channel] / 3;
    }
    // Two empty pictures of equal size give a share of 0 rather than a division by zero, and so
    // match.
    comparison.share = pixels ? double(comparison.differing) / pixels : 0.0;
    return comparison;
}
