/*
 * Codes raster blocks as PNG in memory with libpng, using the block's own rows as the image rows.
 * OutputBlock and InputBlock both check the block with BlockOk, which also picks the PNG type,
 * then collect row pointers and run Write or Read. Those two drive libpng, whose callbacks move
 * bytes through a Sink or Source that keeps its position in a caller's buffer. Both directions
 * must use the same type and the same swap16 and bgr choices, or the cells would not come back as
 * they were.
 */
#include "tvimgio/ImgFilePng.h"

#include "tvbase/TvImgToolkit.h"
#include "tvgeom/GeoImgBlock.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>
#include <zlib.h>

// libpng reports errors through a callback that must not return; it jumps
// back with longjmp (png_jmpbuf). The functions that call setjmp keep their
// C++ objects outside the jump's reach: they are made before setjmp and are
// not changed between setjmp and the jump.

namespace {

// Channels times bitDepth is the number of bits in one cell, for example 4 × 16 = 64 for
// ipfDouble.
struct PngType {
    int colorType;
    int bitDepth;
    int channels;
};

// How a format's cells are carried by PNG pixels of the same byte width.
bool TypeOf(ImgPixelFormat nFormat, PngType& t)
{
    switch (nFormat) {
    case ipf1Bit: t = {PNG_COLOR_TYPE_GRAY, 1, 1}; return true;
    case ipf4Bit: t = {PNG_COLOR_TYPE_GRAY, 4, 1}; return true;
    case ipf8Bit: t = {PNG_COLOR_TYPE_GRAY, 8, 1}; return true;
    case ipf16Bit: t = {PNG_COLOR_TYPE_GRAY, 16, 1}; return true;
    case ipf24Bit: t = {PNG_COLOR_TYPE_RGB, 8, 3}; return true;
    // The four bytes of a cell travel as the four 8-bit channels, so a float survives bit for bit,
    // though the picture has no meaning as colours.
    case ipf32Bit:
    case ipfLong:
    case ipfFloat: t = {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4}; return true;
    case ipf64Bit:
    case ipfDouble: t = {PNG_COLOR_TYPE_RGB_ALPHA, 16, 4}; return true;
    }
    return false;
}

// PNG row bytes of a block row.
size_t PngRowBytes(const PngType& t, long nCols)
{
    // Rounds up to whole bytes for the packed formats: 10 cells of 1 bit give (10 + 7) / 8 = 2
    // bytes.
    return (static_cast<size_t>(nCols) * static_cast<size_t>(t.channels) * static_cast<size_t>(t.bitDepth) + 7) / 8;
}

struct Sink {
    BYTE* p;
    size_t capacity;
    size_t used;
};

void WriteData(png_structp png, png_bytep data, png_size_t n)
{
    Sink* s = static_cast<Sink*>(png_get_io_ptr(png));
    // Since used never exceeds capacity, the subtraction cannot wrap, whereas used + n could
    // overflow. png_error does not return, so the copy below is not reached when the data does not
    // fit.
    if (n > s->capacity - s->used)
        png_error(png, "output buffer full");
    std::memcpy(s->p + s->used, data, n);
    s->used += n;
}

// Nothing to flush in memory, but the function must exist: given a null flush callback, libpng
// falls back to its own, which treats the io pointer as a stdio FILE.
void FlushData(png_structp) {}

struct Source {
    const BYTE* p;
    size_t length;
    size_t pos;
};

void ReadData(png_structp png, png_bytep data, png_size_t n)
{
    Source* s = static_cast<Source*>(png_get_io_ptr(png));
    if (n > s->length - s->pos)
        png_error(png, "truncated stream");
    std::memcpy(data, s->p + s->pos, n);
    s->pos += n;
}

void OnError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void OnWarning(png_structp, png_const_charp) {}

bool Write(const PngType& t, int swap16, int bgr, png_bytepp rows, long nRows, long nCols, Sink* sink)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // A failed info allocation and each later libpng error share this clean-up. The destroy call
    // accepts a null info.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, WriteData, FlushData);
    png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
    png_set_IHDR(png, info, static_cast<png_uint_32>(nCols), static_cast<png_uint_32>(nRows), t.bitDepth,
                 t.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Set after the header is written, as the transformations concern only the row data that
    // follows.
    if (swap16)
        png_set_swap(png);
    if (bgr)
        png_set_bgr(png);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool Read(const PngType& t, int swap16, int bgr, png_bytepp rows, long nRows, long nCols, Source* source)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, source, ReadData);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    // Checked before any row is read: libpng writes rows of the stream's size through the block's
    // row pointers, so a larger image would run past the cells.
    if (w != static_cast<png_uint_32>(nCols) || h != static_cast<png_uint_32>(nRows) || depth != t.bitDepth ||
        colorType != t.colorType || interlace != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (swap16)
        png_set_swap(png);
    if (bgr)
        png_set_bgr(png);
    // Makes the transformations chosen above take effect; it has to come after them and before the
    // rows are read.
    png_read_update_info(png, info);
    png_read_image(png, rows);
    // Reads on to the end chunk, so a stream cut off after its pixels still fails, with the cells
    // already overwritten.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Fills t as a side effect, which the callers then use. The row length may exceed the PNG row, as
// with padded rows, but not fall short of it, because libpng moves PngRowBytes bytes at each row
// pointer.
bool BlockOk(const CGeoImgBlock* pBlock, PngType& t)
{
    return pBlock && pBlock->HasData() && TypeOf(pBlock->GetPixelFormat(), t) && pBlock->GetWidth() >= 1 &&
           pBlock->GetHeight() >= 1 && pBlock->GetWidth() <= 0x7FFFFFFF &&
           static_cast<size_t>(pBlock->GetRowLength()) >= PngRowBytes(t, pBlock->GetWidth());
}

// The pointers lead into the block's own memory, so they hold only while its cells stay where they
// are. Row 0 becomes the top row of the image.
void RowPointers(CGeoImgBlock* pBlock, std::vector<png_bytep>& rows)
{
    rows.resize(static_cast<size_t>(pBlock->GetHeight()));
    for (long y = 0; y < pBlock->GetHeight(); ++y)
        rows[static_cast<size_t>(y)] =
            pBlock->GetData() + static_cast<size_t>(y) * static_cast<size_t>(pBlock->GetRowLength());
}

}  // namespace

long CImgFilePng::OutputBound(ImgPixelFormat nFormat, long nRows, long nCols)
{
    PngType t;
    if (!TypeOf(nFormat, t) || nRows < 1 || nCols < 1)
        return 0;
    // PNG puts one filter byte before each row: 100 rows of 100 24-bit cells make (300 + 1) × 100
    // = 30100 bytes to compress.
    const size_t raw = (PngRowBytes(t, nCols) + 1) * static_cast<size_t>(nRows);
    const size_t z = compressBound(static_cast<uLong>(raw));
    // Signature, IHDR and IEND, and twelve bytes for every IDAT chunk of at
    // most 8192 bytes.
    const size_t bound = z + (z / 8192 + 2) * 12 + 8 + 25 + 12 + 256;
    return bound > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(bound);
}

long CImgFilePng::OutputBlock(const CGeoImgBlock* pBlock, BYTE* pOut, long nCapacity)
{
    PngType t;
    if (!BlockOk(pBlock, t) || !pOut || nCapacity <= 0)
        return 0;
    std::vector<png_bytep> rows;
    // The const is cast away only to suit the pointer type. When writing, libpng copies each row
    // before it transforms it, so the block's cells stay unchanged.
    RowPointers(const_cast<CGeoImgBlock*>(pBlock), rows);
    Sink sink{pOut, static_cast<size_t>(nCapacity), 0};
    // Only ipf16Bit is swapped: a cell 0x1234, stored as 34 12, goes out as 12 34. The 64-bit
    // formats also use 16-bit samples, but their bytes pass through as they lie, here and in
    // InputBlock.
    const int swap16 = pBlock->GetPixelFormat() == ipf16Bit ? 1 : 0;
    const int bgr = pBlock->GetPixelFormat() == ipf24Bit ? 1 : 0;
    if (!Write(t, swap16, bgr, rows.data(), pBlock->GetHeight(), pBlock->GetWidth(), &sink))
        return 0;
    return static_cast<long>(sink.used);
}

BOOL CImgFilePng::InputBlock(const BYTE* pData, long nLength, CGeoImgBlock* pBlock)
{
    PngType t;
    if (!BlockOk(pBlock, t) || !pData || nLength <= 0)
        return FALSE;
    std::vector<png_bytep> rows;
    RowPointers(pBlock, rows);
    Source source{pData, static_cast<size_t>(nLength), 0};
    const int swap16 = pBlock->GetPixelFormat() == ipf16Bit ? 1 : 0;
    const int bgr = pBlock->GetPixelFormat() == ipf24Bit ? 1 : 0;
    return Read(t, swap16, bgr, rows.data(), pBlock->GetHeight(), pBlock->GetWidth(), &source) ? TRUE : FALSE;
}
