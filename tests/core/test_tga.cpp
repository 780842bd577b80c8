// The TGA header: the bytes other programs expect, and back.
#include <gtest/gtest.h>

#include <vector>

#include "core/tga.h"

TEST(TgaHeader, WritesTheFieldsAtTheirOffsetsAndReadsThemBack)
{
    struct Case {
        TgaHeader header;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{TGA_RAW_TRUE_COLOUR, 640, 480, 24, false},
         {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0xe0, 0x01, 24, 0}},
        {{TGA_RLE_TRUE_COLOUR, 300, 1, 24, false},
         {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2c, 0x01, 1, 0, 24, 0}},
        {{TGA_RAW_TRUE_COLOUR, 256, 65535, 32, true},
         {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0xff, 0xff, 32, 0x28}},
    };
    for (const Case &c : cases) {
        uint8_t bytes[TGA_HEADER_SIZE];
        // Writing into a buffer of exactly TGA_HEADER_SIZE bytes; comparing it whole also checks
        // the bytes that no header field sets.
        tga_write_header(c.header, bytes);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + TGA_HEADER_SIZE), c.bytes);
        // Reading back the bytes just written checks that every field survives the round trip. The
        // cases cover raw and RLE types and both row orders.
        const TgaHeader read = tga_read_header(bytes);
        EXPECT_EQ(read.imageType, c.header.imageType);
        EXPECT_EQ(read.width, c.header.width);
        EXPECT_EQ(read.height, c.header.height);
        EXPECT_EQ(read.bitsPerPixel, c.header.bitsPerPixel);
        EXPECT_EQ(read.topRowFirst, c.header.topRowFirst);
    }
}
