// Procedural drawing on an RGBA canvas and the two file formats the engine
// reads.
#include "tools/assetgen/canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/tga.h"
#include "kernel/capture.h"

// Draws on a canvas of floating-point RGBA pixels and writes it as TGA or JPEG. All drawing goes
// through canvas_blend, which composites over what is already there and ignores pixels off the
// canvas, so shapes may reach past the edges. Discs and rings share radial, which scans a square
// around the centre and asks a coverage function for each pixel centre. Text is rasterised with
// FreeType from one fixed font file. The writers convert each channel to a byte by clamping to
// 0..1 and rounding.
static const char titleFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

Canvas canvas_new(int width, int height, Colour fill)
{
    // The size is computed as size_t before multiplying, so the multiplication is not done in int.
    return Canvas{width, height, std::vector<Colour>(static_cast<size_t>(width) * height, fill)};
}

// Porter-Duff "over", so that pictures with alpha keep soft edges.
void canvas_blend(Canvas *canvas, int x, int y, Colour colour, float amount)
{
    if (x < 0 || y < 0 || x >= canvas->width || y >= canvas->height || amount <= 0.0f)
        return;
    Colour &pixel = canvas->pixels[static_cast<size_t>(y) * canvas->width + x];
    // Source alpha is the colour's alpha scaled by coverage, which is capped at 1. Colours stay
    // unpremultiplied: over a clear pixel, `below` is 0 and the result is exactly the source
    // colour at the source alpha.
    float source = colour.a * std::min(amount, 1.0f);
    float below = pixel.a * (1.0f - source);
    float alpha = source + below;
    if (alpha <= 0.0f)
        return;
    // For a half-transparent colour over an opaque pixel: source is 0.5, below is 0.5 and alpha is
    // 1, so each channel ends up as the average of the two.
    pixel.r = (colour.r * source + pixel.r * below) / alpha;
    pixel.g = (colour.g * source + pixel.g * below) / alpha;
    pixel.b = (colour.b * source + pixel.b * below) / alpha;
    pixel.a = alpha;
}

void canvas_vertical_gradient(Canvas *canvas, Colour top, Colour bottom)
{
    for (int y = 0; y < canvas->height; y++) {
        // t runs from 0 on the top row to 1 on the bottom row. For a height of 128, row 64 gets t
        // = 64/127. A one-row canvas gets the top colour.
        float t = canvas->height > 1 ? static_cast<float>(y) / (canvas->height - 1) : 0.0f;
        Colour colour = {top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                         top.b + (bottom.b - top.b) * t, top.a + (bottom.a - top.a) * t};
        for (int x = 0; x < canvas->width; x++)
            canvas->pixels[static_cast<size_t>(y) * canvas->width + x] = colour;
    }
}

static float smoothStep(float edge0, float edge1, float value)
{
    float t = std::clamp((value - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    // The usual smooth Hermite ramp. Values at or below edge0 give 0 and values at or above edge1
    // give 1.
    return t * t * (3.0f - 2.0f * t);
}

// Calls `coverage(distance)` for every pixel within `reach` of the centre.
template <typename Coverage>
static void radial(Canvas *canvas, float cx, float cy, float reach, Colour colour, Coverage coverage)
{
    // The int casts and the +1 widen the square enough to cover pixels whose centres lie within
    // reach. Pixels off the canvas, and pixels with no coverage, are dropped by canvas_blend.
    for (int y = static_cast<int>(cy - reach); y <= static_cast<int>(cy + reach) + 1; y++) {
        for (int x = static_cast<int>(cx - reach); x <= static_cast<int>(cx + reach) + 1; x++) {
            float distance = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            canvas_blend(canvas, x, y, colour, coverage(distance));
        }
    }
}

void canvas_disc(Canvas *canvas, float cx, float cy, float radius, float softness, Colour colour)
{
    radial(canvas, cx, cy, radius, colour, [=](float distance) {
        // Full cover within radius minus softness, fading to none at the radius. For radius 30 and
        // softness 24, the disc is solid to distance 6 and gone at 30.
        return 1.0f - smoothStep(radius - softness, radius, distance);
    });
}

void canvas_ring(Canvas *canvas, float cx, float cy, float radius, float thickness, Colour colour)
{
    float half = thickness / 2;
    radial(canvas, cx, cy, radius + half, colour, [=](float distance) {
        // Measured from the ring's centre line. For thickness 4, half is 2, so the ring is solid
        // within 1 pixel of the radius and gone at 2.
        return 1.0f - smoothStep(half * 0.5f, half, std::fabs(distance - radius));
    });
}

void canvas_grid(Canvas *canvas, int spacing, int thickness, Colour colour)
{
    for (int y = 0; y < canvas->height; y++) {
        for (int x = 0; x < canvas->width; x++) {
            if (x % spacing < thickness || y % spacing < thickness)
                canvas_blend(canvas, x, y, colour, 1.0f);
        }
    }
}

// Width in pixels of `text` at the face's current size.
static int textWidth(FT_Face face, const char *text)
{
    int width = 0;
    for (const char *c = text; *c; c++) {
        // Glyph advances are in 26.6 fixed point, so shifting right by 6 gives whole pixels.
        // Characters that fail to load add no width, the same as in the drawing loop.
        if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_DEFAULT) == 0)
            width += static_cast<int>(face->glyph->advance.x >> 6);
    }
    return width;
}

bool canvas_text(Canvas *canvas, const char *text, int pixels, float cx, float cy, Colour colour)
{
    FT_Library library;
    FT_Face face;
    // A library and a face are opened and closed on every call. On any failure, whatever was
    // opened is released before returning false.
    if (FT_Init_FreeType(&library))
        return false;
    if (FT_New_Face(library, titleFont, 0, &face) || FT_Set_Pixel_Sizes(face, 0, pixels)) {
        FT_Done_FreeType(library);
        return false;
    }
    // The pen starts half the text's width left of cx, so the line is centred horizontally.
    int penX = static_cast<int>(cx) - textWidth(face, text) / 2;
    // Centre the cap height on cy.
    int baseline = static_cast<int>(cy + pixels * 0.36f);
    for (const char *c = text; *c; c++) {
        if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_RENDER))
            continue;
        const FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap &bitmap = glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; row++) {
            for (unsigned column = 0; column < bitmap.width; column++) {
                // Rows are indexed by pitch, not width, because FreeType may pad each row of the
                // bitmap.
                float coverage = bitmap.buffer[row * bitmap.pitch + column] / 255.0f;
                canvas_blend(canvas, penX + glyph->bitmap_left + static_cast<int>(column),
                             baseline - glyph->bitmap_top + static_cast<int>(row), colour, coverage);
            }
        }
        penX += static_cast<int>(glyph->advance.x >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}

static uint8_t byteOf(float value)
{
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

bool canvas_write_tga(const Canvas &canvas, const char *path, bool alpha, bool runLength)
{
    uint8_t header[TGA_HEADER_SIZE];
    // The pixel depth follows `alpha`: 32 bits with alpha, 24 without.
    tga_write_header({runLength ? TGA_RLE_TRUE_COLOUR : TGA_RAW_TRUE_COLOUR, canvas.width,
                      canvas.height, alpha ? 32 : 24, true},
                     header);
    FILE *file = fopen(path, "wb");
    if (!file)
        return false;
    bool written = fwrite(header, sizeof header, 1, file) == 1;
    std::vector<uint8_t> pixels;
    for (const Colour &pixel : canvas.pixels) {
        // TGA stores each pixel as blue, green, red, then alpha when present.
        pixels.insert(pixels.end(), {byteOf(pixel.b), byteOf(pixel.g), byteOf(pixel.r)});
        if (alpha)
            pixels.push_back(byteOf(pixel.a));
    }
    std::vector<uint8_t> bytes;
    if (runLength) {
        int pixelSize = alpha ? 4 : 3, count = canvas.width * canvas.height;
        // The buffer has room for a packet byte beside every pixel, and is then cut to the length
        // the encoder reports.
        bytes.resize(static_cast<size_t>(count) * (pixelSize + 1));
        bytes.resize(tga_encode_run_length(pixels.data(), count, pixelSize, bytes.data()));
    } else {
        bytes.swap(pixels);
    }
    written = written && fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    // fclose runs even when an earlier write failed, so the file is always closed. Both must
    // succeed for the result to be true.
    return fclose(file) == 0 && written;
}

bool canvas_write_jpeg(const Canvas &canvas, const char *path, int quality)
{
    FILE *file = fopen(path, "wb");
    if (!file)
        return false;
    jpeg_compress_struct jpeg;
    jpeg_error_mgr errors;
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    jpeg_stdio_dest(&jpeg, file);
    jpeg.image_width = canvas.width;
    jpeg.image_height = canvas.height;
    // JPEG has no alpha: only red, green and blue are written, so a translucent canvas loses its
    // transparency.
    jpeg.input_components = 3;
    jpeg.in_color_space = JCS_RGB;
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, quality, TRUE);
    jpeg_start_compress(&jpeg, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(canvas.width) * 3);
    for (int y = 0; y < canvas.height; y++) {
        for (int x = 0; x < canvas.width; x++) {
            const Colour &pixel = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
            row[x * 3] = byteOf(pixel.r);
            row[x * 3 + 1] = byteOf(pixel.g);
            row[x * 3 + 2] = byteOf(pixel.b);
        }
        // Rows are written one at a time from a single reused buffer, top row first.
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&jpeg, rows, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    // finish flushes the data into the stdio stream and destroy frees libjpeg's state. Only after
    // both is the file closed.
    return fclose(file) == 0;
}
