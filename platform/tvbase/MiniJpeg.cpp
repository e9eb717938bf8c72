#include "tvbase/MiniJpeg.h"

#include <array>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <mutex>
#include <vector>

#include <jpeglib.h>

// libjpeg reports fatal errors through a callback that must not return; the
// callbacks below jump back to the caller with longjmp. The functions that
// call setjmp hold only plain C data, so that the jump skips no destructor.

namespace {

const int kHeaderLength = 8;
const unsigned char kVersion = 1;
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

void SetColourDefaults(jpeg_compress_struct* cinfo, int nRows, int nCols, int nQuality)
{
    cinfo->image_width = static_cast<JDIMENSION>(nCols);
    cinfo->image_height = static_cast<JDIMENSION>(nRows);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);  // YCbCr, 2 x 2 chroma, Annex K Huffman tables
    cinfo->write_JFIF_header = FALSE;
    cinfo->write_Adobe_marker = FALSE;
    jpeg_set_quality(cinfo, nQuality, TRUE);
}

// Compresses into pOut; returns the stream length, or -1.
long CompressBody(const unsigned char* pSrc, int nRows, int nCols, int nQuality, unsigned char* pOut,
                  size_t nCapacity)
{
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
    SetColourDefaults(&cinfo, nRows, nCols, nQuality);
    // The tables are implied by the quality: mark them as sent.
    jpeg_suppress_tables(&cinfo, TRUE);
    jpeg_start_compress(&cinfo, FALSE);
    const size_t rowBytes = static_cast<size_t>(nCols) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pSrc + rowBytes * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return DestWritten(&dest);
}

// A tables-only stream (SOI, DQT, DHT, EOI) for a quality; returns its
// length, or -1.
long WriteTables(int nQuality, unsigned char* pOut, size_t nCapacity)
{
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
    SetColourDefaults(&cinfo, 8, 8, nQuality);
    jpeg_write_tables(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return DestWritten(&dest);
}

// The tables of each quality, made once per process.
bool GetTables(int nQuality, std::vector<unsigned char>& tables)
{
    static std::mutex lock;
    static std::array<std::vector<unsigned char>, 101> cache;
    std::lock_guard<std::mutex> guard(lock);
    std::vector<unsigned char>& entry = cache[static_cast<size_t>(nQuality)];
    if (entry.empty()) {
        unsigned char buffer[2048];
        long n = WriteTables(nQuality, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        entry.assign(buffer, buffer + n);
    }
    tables = entry;
    return true;
}

// Decodes an abbreviated stream after loading the tables. TRUE only when the
// frame is the expected one and the data decoded without a warning.
bool DecompressBody(const unsigned char* pTables, size_t nTables, const unsigned char* pData, size_t nLength,
                    int nRows, int nCols, unsigned char* pDst)
{
    jpeg_decompress_struct dinfo;
    ErrorTrap trap;
    dinfo.err = InitTrap(&trap);
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&dinfo);
        return false;
    }
    jpeg_create_decompress(&dinfo);
    jpeg_mem_src(&dinfo, pTables, nTables);
    bool ok = jpeg_read_header(&dinfo, FALSE) == JPEG_HEADER_TABLES_ONLY;
    if (ok) {
        jpeg_mem_src(&dinfo, pData, nLength);
        ok = jpeg_read_header(&dinfo, TRUE) == JPEG_HEADER_OK && dinfo.image_width == static_cast<JDIMENSION>(nCols) &&
             dinfo.image_height == static_cast<JDIMENSION>(nRows) && dinfo.num_components == 3 &&
             dinfo.jpeg_color_space == JCS_YCbCr;
    }
    if (ok) {
        dinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&dinfo);
        ok = dinfo.output_components == 3 && dinfo.output_width == static_cast<JDIMENSION>(nCols) &&
             dinfo.output_height == static_cast<JDIMENSION>(nRows);
        const size_t rowBytes = static_cast<size_t>(nCols) * 3;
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

long long RawSize(int nRows, int nCols)
{
    return static_cast<long long>(nRows) * nCols * 3;
}

}  // namespace

// ---------------------------------------------------------------------------
// CMiniJpegEncoder
// ---------------------------------------------------------------------------
CMiniJpegEncoder::CMiniJpegEncoder(int nQuality)
    : m_nQuality(nQuality < 1 ? 1 : (nQuality > 100 ? 100 : nQuality))
{
}

BOOL CMiniJpegEncoder::CompressImage(const unsigned char* pSrc, unsigned char* pDst, int nRows, int nCols,
                                     int& nLength, int nCapacity)
{
    nLength = 0;
    if (pSrc == nullptr || pDst == nullptr || nRows < 1 || nCols < 1 || nRows > kMaxDimension ||
        nCols > kMaxDimension)
        return FALSE;
    long long capacity = nCapacity < 0 ? RawSize(nRows, nCols) : nCapacity;
    if (capacity < kHeaderLength)
        return FALSE;
    long body = CompressBody(pSrc, nRows, nCols, m_nQuality, pDst + kHeaderLength,
                             static_cast<size_t>(capacity - kHeaderLength));
    if (body < 0 || body > 0x7FFFFFFF - kHeaderLength)
        return FALSE;
    pDst[0] = 'M';
    pDst[1] = 'J';
    pDst[2] = kVersion;
    pDst[3] = static_cast<unsigned char>(m_nQuality);
    pDst[4] = static_cast<unsigned char>(nRows);
    pDst[5] = static_cast<unsigned char>(nRows >> 8);
    pDst[6] = static_cast<unsigned char>(nCols);
    pDst[7] = static_cast<unsigned char>(nCols >> 8);
    nLength = static_cast<int>(body) + kHeaderLength;
    return TRUE;
}

// ---------------------------------------------------------------------------
// CMiniJpegDecoder
// ---------------------------------------------------------------------------
BOOL CMiniJpegDecoder::GetImageInfo(const unsigned char* pData, int nLength, int& nRows, int& nCols,
                                    int& nHeaderLength)
{
    m_bHaveInfo = FALSE;
    if (pData == nullptr || nLength < kHeaderLength || pData[0] != 'M' || pData[1] != 'J' || pData[2] != kVersion)
        return FALSE;
    int quality = pData[3];
    int rows = pData[4] | pData[5] << 8;
    int cols = pData[6] | pData[7] << 8;
    if (quality < 1 || quality > 100 || rows < 1 || cols < 1 || rows > kMaxDimension || cols > kMaxDimension)
        return FALSE;
    m_nQuality = quality;
    m_nRows = rows;
    m_nCols = cols;
    m_bHaveInfo = TRUE;
    nRows = rows;
    nCols = cols;
    nHeaderLength = kHeaderLength;
    return TRUE;
}

BOOL CMiniJpegDecoder::DecompressImage(const unsigned char* pData, int nLength, unsigned char* pDst, int nCapacity)
{
    if (!m_bHaveInfo || pData == nullptr || nLength <= 0 || pDst == nullptr)
        return FALSE;
    if (nCapacity >= 0 && nCapacity < RawSize(m_nRows, m_nCols))
        return FALSE;
    std::vector<unsigned char> tables;
    if (!GetTables(m_nQuality, tables))
        return FALSE;
    return DecompressBody(tables.data(), tables.size(), pData, static_cast<size_t>(nLength), m_nRows, m_nCols, pDst)
               ? TRUE
               : FALSE;
}
