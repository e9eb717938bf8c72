#include "tvbase/TvJpegCodec.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>

#include <jpeglib.h>

// libjpeg reports fatal errors through a callback that must not return; the
// callbacks below jump back to the caller with longjmp. The functions that
// call setjmp hold only plain C data, so that the jump skips no destructor.

namespace {

const int kMaxDimension = 65500;  // the largest a JPEG frame may have

struct ErrorTrap {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int nWarnings;
};

void OnFatal(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// A warning means damaged data (a premature end, a bad marker ...): count it
// so that the decode can fail instead of handing back a patched-up block.
void OnMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        ++reinterpret_cast<ErrorTrap*>(cinfo->err)->nWarnings;
}

void OnOutput(j_common_ptr) {}

jpeg_error_mgr* InitTrap(ErrorTrap* trap)
{
    jpeg_std_error(&trap->pub);
    trap->pub.error_exit = OnFatal;
    trap->pub.emit_message = OnMessage;
    trap->pub.output_message = OnOutput;
    trap->nWarnings = 0;
    return &trap->pub;
}

// Destination writing into a fixed buffer. libjpeg asks for more room as
// soon as the buffer is full, even after the very last byte, so output then
// goes to a small spill area: a stream that fits exactly leaves it unused,
// one that does not fit leaves bytes there (or overflows it, which stops
// the compression at once).
struct FixedDest {
    jpeg_destination_mgr pub;
    unsigned char* pBuffer;
    size_t nCapacity;
    unsigned char spill[64];
    bool bSpilled;
};

void DestInit(j_compress_ptr cinfo)
{
    FixedDest* d = reinterpret_cast<FixedDest*>(cinfo->dest);
    d->bSpilled = d->nCapacity == 0;
    d->pub.next_output_byte = d->bSpilled ? d->spill : d->pBuffer;
    d->pub.free_in_buffer = d->bSpilled ? sizeof d->spill : d->nCapacity;
}

boolean DestEmpty(j_compress_ptr cinfo)
{
    FixedDest* d = reinterpret_cast<FixedDest*>(cinfo->dest);
    if (d->bSpilled)
        (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    d->bSpilled = true;
    d->pub.next_output_byte = d->spill;
    d->pub.free_in_buffer = sizeof d->spill;
    return TRUE;
}

void DestTerm(j_compress_ptr) {}

void InitDest(FixedDest* d, unsigned char* pBuffer, size_t nCapacity)
{
    d->pub.init_destination = DestInit;
    d->pub.empty_output_buffer = DestEmpty;
    d->pub.term_destination = DestTerm;
    d->pBuffer = pBuffer;
    d->nCapacity = nCapacity;
    d->bSpilled = false;
}

// Bytes written into the buffer, or -1 when the output did not fit.
long DestWritten(const FixedDest* d)
{
    if (!d->bSpilled)
        return static_cast<long>(d->nCapacity - d->pub.free_in_buffer);
    if (d->pub.free_in_buffer != sizeof d->spill)
        return -1;
    return static_cast<long>(d->nCapacity);
}

void SetDefaults(jpeg_compress_struct* cinfo, int nRows, int nCols, int nComponents, int nQuality, bool bFull)
{
    cinfo->image_width = static_cast<JDIMENSION>(nCols);
    cinfo->image_height = static_cast<JDIMENSION>(nRows);
    cinfo->input_components = nComponents;
    cinfo->in_color_space = nComponents == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);  // YCbCr with 2 x 2 chroma, or grey; Annex K Huffman tables
    if (!bFull) {
        cinfo->write_JFIF_header = FALSE;
        cinfo->write_Adobe_marker = FALSE;
    }
    jpeg_set_quality(cinfo, nQuality, TRUE);
}

}  // namespace

namespace tv {
namespace jpeg {

long Compress(const unsigned char* pSrc, int nRows, int nCols, int nComponents, int nQuality, bool bFull,
              unsigned char* pOut, size_t nCapacity)
{
    if (!pSrc || !pOut || nRows < 1 || nCols < 1 || nRows > kMaxDimension || nCols > kMaxDimension ||
        (nComponents != 1 && nComponents != 3) || nQuality < 1 || nQuality > 100)
        return -1;
    jpeg_compress_struct cinfo;
    ErrorTrap trap;
    FixedDest dest;
    cinfo.err = InitTrap(&trap);
    InitDest(&dest, pOut, nCapacity);
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    SetDefaults(&cinfo, nRows, nCols, nComponents, nQuality, bFull);
    // An abbreviated stream: the tables are implied, so mark them as sent.
    if (!bFull)
        jpeg_suppress_tables(&cinfo, TRUE);
    jpeg_start_compress(&cinfo, bFull ? TRUE : FALSE);
    const size_t rowBytes = static_cast<size_t>(nCols) * static_cast<size_t>(nComponents);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pSrc + rowBytes * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return DestWritten(&dest);
}

long WriteTables(int nQuality, unsigned char* pOut, size_t nCapacity)
{
    if (!pOut || nQuality < 1 || nQuality > 100)
        return -1;
    jpeg_compress_struct cinfo;
    ErrorTrap trap;
    FixedDest dest;
    cinfo.err = InitTrap(&trap);
    InitDest(&dest, pOut, nCapacity);
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    SetDefaults(&cinfo, 8, 8, 3, nQuality, false);
    jpeg_write_tables(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return DestWritten(&dest);
}

bool Decompress(const unsigned char* pTables, size_t nTables, const unsigned char* pData, size_t nLength, int nRows,
                int nCols, int nComponents, unsigned char* pDst)
{
    if (!pData || !pDst || nLength == 0 || nRows < 1 || nCols < 1 || (nComponents != 1 && nComponents != 3))
        return false;
    jpeg_decompress_struct dinfo;
    ErrorTrap trap;
    dinfo.err = InitTrap(&trap);
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&dinfo);
        return false;
    }
    jpeg_create_decompress(&dinfo);
    bool ok = true;
    if (pTables) {
        jpeg_mem_src(&dinfo, pTables, static_cast<unsigned long>(nTables));
        ok = jpeg_read_header(&dinfo, FALSE) == JPEG_HEADER_TABLES_ONLY;
    }
    if (ok) {
        jpeg_mem_src(&dinfo, pData, static_cast<unsigned long>(nLength));
        ok = jpeg_read_header(&dinfo, TRUE) == JPEG_HEADER_OK && dinfo.image_width == static_cast<JDIMENSION>(nCols) &&
             dinfo.image_height == static_cast<JDIMENSION>(nRows) && dinfo.num_components == nComponents &&
             dinfo.jpeg_color_space == (nComponents == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
    }
    if (ok) {
        dinfo.out_color_space = nComponents == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
        jpeg_start_decompress(&dinfo);
        ok = dinfo.output_components == nComponents && dinfo.output_width == static_cast<JDIMENSION>(nCols) &&
             dinfo.output_height == static_cast<JDIMENSION>(nRows);
        const size_t rowBytes = static_cast<size_t>(nCols) * static_cast<size_t>(nComponents);
        while (ok && dinfo.output_scanline < dinfo.output_height) {
            JSAMPROW row = pDst + rowBytes * dinfo.output_scanline;
            if (jpeg_read_scanlines(&dinfo, &row, 1) != 1)
                ok = false;
        }
        if (ok)
            jpeg_finish_decompress(&dinfo);
    }
    jpeg_destroy_decompress(&dinfo);
    return ok && trap.nWarnings == 0;
}

size_t CompressBound(int nRows, int nCols, int nComponents)
{
    if (nRows < 1 || nCols < 1)
        return 2048;
    // Whole MCUs (16 × 16 cells with subsampled chroma, 8 × 8 for grey);
    // a coefficient never takes more than 3 bytes per cell with chroma, 2
    // for grey, as libjpeg-turbo's own bound assumes.
    const size_t mcu = nComponents == 1 ? 8 : 16;
    const size_t w = (static_cast<size_t>(nCols) + mcu - 1) / mcu * mcu;
    const size_t h = (static_cast<size_t>(nRows) + mcu - 1) / mcu * mcu;
    return w * h * (nComponents == 1 ? 2 : 3) + 2048;
}

}  // namespace jpeg
}  // namespace tv
