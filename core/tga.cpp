// The TGA header, little-endian at fixed offsets.
#include "core/tga.h"

#include <cstring>

// Packs a TgaHeader into the 18-byte TGA header and unpacks it again. The image type, width,
// height and depth go at fixed offsets, with the two 16-bit sizes stored low byte first. Every
// other header byte is written as zero and ignored on reading.
enum {
    IMAGE_TYPE_OFFSET = 2,
    WIDTH_OFFSET = 12,
    HEIGHT_OFFSET = 14,
    DEPTH_OFFSET = 16,
    DESCRIPTOR_OFFSET = 17,
    TOP_ROW_FIRST_BIT = 0x20,
    ALPHA_BITS_MASK = 0x0f,
};

static void putLittle16(uint8_t *out, int value)
{
    out[0] = value & 0xff;
    out[1] = (value >> 8) & 0xff;
}

static int little16(const uint8_t *in)
{
    return in[0] | in[1] << 8;
}

void tga_write_header(const TgaHeader &header, uint8_t out[TGA_HEADER_SIZE])
{
    memset(out, 0, TGA_HEADER_SIZE);
    out[IMAGE_TYPE_OFFSET] = static_cast<uint8_t>(header.imageType);
    putLittle16(out + WIDTH_OFFSET, header.width);
    putLittle16(out + HEIGHT_OFFSET, header.height);
    out[DEPTH_OFFSET] = static_cast<uint8_t>(header.bitsPerPixel);
    // The descriptor's low four bits count alpha bits per pixel: 8 for 32-bit pixels, 0 for 24.
    const int alphaBits = header.bitsPerPixel == 32 ? 8 : 0;
    out[DESCRIPTOR_OFFSET] = static_cast<uint8_t>((header.topRowFirst ? TOP_ROW_FIRST_BIT : 0) | alphaBits);
}

TgaHeader tga_read_header(const uint8_t in[TGA_HEADER_SIZE])
{
    // The alpha count is not read back, since it follows from bitsPerPixel.
    return {in[IMAGE_TYPE_OFFSET], little16(in + WIDTH_OFFSET), little16(in + HEIGHT_OFFSET),
            in[DEPTH_OFFSET], (in[DESCRIPTOR_OFFSET] & TOP_ROW_FIRST_BIT) != 0};
}
