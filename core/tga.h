// The 18-byte header of the TGA pictures and frames the engine and its
// tools write and read: true colour, 24 or 32 bits a pixel, raw or
// run-length encoded, rows from the bottom or from the top.
#pragma once

#include <cstdint>

enum {
    TGA_HEADER_SIZE = 18,
    TGA_RAW_TRUE_COLOUR = 2,   // image types
    TGA_RLE_TRUE_COLOUR = 10,
};

struct TgaHeader {
    int imageType;
    int width, height;         // 0 to 65535
    int bitsPerPixel;          // 24, or 32 with 8 alpha bits
    bool topRowFirst;
};

void tga_write_header(const TgaHeader &header, uint8_t out[TGA_HEADER_SIZE]);
TgaHeader tga_read_header(const uint8_t in[TGA_HEADER_SIZE]);
