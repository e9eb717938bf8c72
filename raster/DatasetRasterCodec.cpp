// Block codecs: the static entry points, the per-dataset block encoder and
// decoder with the outer zip layer, and the older "30" variant.
#include "raster/DatasetRaster.h"

#include "tvbase/ImgScanLine.h"
#include "tvbase/MiniJpeg.h"
#include "tvbase/TvByteArray.h"
#include "tvbase/TvJpegCodec.h"
#include "tvbase/TvZip.h"
#include "tvimgio/ImgFileJPEG.h"
#include "tvimgio/ImgFilePng.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// These option bits choose the codec in Encode30 and Decode30. Both test the full JPEG bit first,
// so it wins when both are set.
const int kOptionFullJpeg = 0x40000;
const int kOptionMiniJpeg = 0x10;

// Gives 0 for an empty or invalid size, so the bounds built on it do not go negative.
long RawBytes(ImgPixelFormat nFormat, long nRows, long nCols)
{
    const long row = CImgScanLine::RowBytes(nFormat, nCols);
    return row > 0 && nRows > 0 ? row * nRows : 0;
}

// The codec that a dataset's encoding gives a block of a format; encNone
// for the pairs that are stored raw.
int CodecOf(int nEncType, ImgPixelFormat nFormat)
{
    // EncodeBlock and DecodeBlock both choose their codec here, so a pair that falls back to raw
    // cells is also read back as raw cells. Changing the answer for a pair makes blocks already
    // stored with it unreadable.
    switch (nEncType) {
    case CElemDataEnc::encMiniJpeg: return nFormat == ipf24Bit ? nEncType : CElemDataEnc::encNone;
    case CElemDataEnc::encJpeg:
        return (nFormat == ipf24Bit || nFormat == ipf8Bit) ? nEncType : CElemDataEnc::encNone;
    case CElemDataEnc::encGridDEM:
        switch (nFormat) {
        case ipfDouble:
        case ipf4Bit:
        case ipf8Bit:
        case ipf16Bit:
        case ipfLong:
        case ipf64Bit: return nEncType;
        default: return CElemDataEnc::encNone;
        }
    case CElemDataEnc::encGridInt:
        return (nFormat == ipf16Bit || nFormat == ipfLong) ? nEncType : CElemDataEnc::encNone;
    case CElemDataEnc::encZip:
    case CElemDataEnc::encPng: return nEncType;
    default: return CElemDataEnc::encNone;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Static codec
// ---------------------------------------------------------------------------
long CDatasetRaster::EncodeBound(ImgPixelFormat nFormat, int nEncType, long nRows, long nCols)
{
    // The result is the room that Encode needs for a block of this size; Encode itself assumes
    // that much when it is given no capacity.
    const long raw = RawBytes(nFormat, nRows, nCols);
    long bound = raw;
    switch (nEncType) {
    case CElemDataEnc::encMiniJpeg:
        // Sides outside this range skip CompressBound and keep the raw size as the bound.
        if (nRows > 0 && nCols > 0 && nRows <= 65500 && nCols <= 65500)
            bound = static_cast<long>(tv::jpeg::CompressBound(static_cast<int>(nRows), static_cast<int>(nCols), 3)) + 8;
        break;
    case CElemDataEnc::encJpeg: bound = CImgFileJPEG::OutputBound(nFormat, nRows, nCols); break;
    case CElemDataEnc::encGridDEM:
        // DEMBound takes a single side length, so it is used only for square blocks of doubles.
        if (nFormat == ipfDouble && nRows == nCols)
            bound = CElemDataEnc::DEMBound(nRows);
        else
            bound = raw + 64;  // the grid coder keeps the raw cells when coding does not pay
        break;
    case CElemDataEnc::encZip: bound = static_cast<long>(CTvZip::ZipBound(static_cast<unsigned long>(raw))); break;
    case CElemDataEnc::encPng: bound = CImgFilePng::OutputBound(nFormat, nRows, nCols); break;
    default: break;
    }
    // Never below the raw size, so a buffer of this size can also take the cells unencoded.
    return std::max(bound, raw);
}

// Returns the number of bytes written to pOut, 0 when the zip or JPEG coders fail, and -1 for
// missing data or a format that the codec does not take. encNone also gives -1: raw blocks are
// copied by EncodeBlock itself.
int CDatasetRaster::Encode(CGeoImgBlock* pBlock, ImgPixelFormat nFormat, int nEncType, unsigned char* pOut,
                           unsigned char nQuality, long nCapacity)
{
    if (!pBlock || !pBlock->HasData() || !pOut)
        return -1;
    // With a negative capacity the caller vouches that pOut holds at least EncodeBound bytes.
    const long cap = nCapacity < 0 ? EncodeBound(nFormat, nEncType, pBlock->GetHeight(), pBlock->GetWidth()) : nCapacity;
    switch (nEncType) {
    case CElemDataEnc::encMiniJpeg: {
        // The codec is told only rows and columns, not a row length, so the rows must follow each
        // other without padding.
        if (pBlock->GetPixelFormat() != ipf24Bit || pBlock->GetRowLength() != pBlock->GetWidth() * 3)
            return -1;
        // The small codec has a quality of its own.
        CMiniJpegEncoder encoder(85);
        int length = 0;
        if (!encoder.CompressImage(pBlock->GetData(), pOut, static_cast<int>(pBlock->GetHeight()),
                                   static_cast<int>(pBlock->GetWidth()), length,
                                   static_cast<int>(std::min<long>(cap, INT_MAX))))
            return 0;
        return length;
    }
    case CElemDataEnc::encJpeg: {
        // The header bytes are cut off before storing, as Decode can rebuild them from the format
        // and the size of the block. The two formats have headers of different constants, so both
        // sides must agree on the format.
        long header;
        if (nFormat == ipf24Bit)
            header = CImgFileJPEG::HeaderBytes24;
        else if (nFormat == ipf8Bit)
            header = CImgFileJPEG::HeaderBytes8;
        else
            return -1;
        const long n = CImgFileJPEG::OutputBlock(pBlock, nQuality, pOut, cap);
        // Also catches the failure of OutputBlock; without it the length below would be negative.
        if (n < header)
            return 0;
        // Source and target overlap in the same buffer, which memcpy does not allow.
        std::memmove(pOut, pOut + header, static_cast<size_t>(n - header));
        return static_cast<int>(n - header);
    }
    case CElemDataEnc::encZip: {
        // Goes in as the room in pOut and comes back as the number of bytes written.
        unsigned long length = static_cast<unsigned long>(cap);
        if (!CTvZip::Zip(pBlock->GetData(), static_cast<unsigned long>(pBlock->GetDataSize()), pOut, length, 8))
            return 0;
        return static_cast<int>(length);
    }
    case CElemDataEnc::encPng: return static_cast<int>(CImgFilePng::OutputBlock(pBlock, pOut, cap));
    default: return -1;
    }
}

// Returns 1 when the block was decoded and 0 when not. encNone copies the bytes but returns 0 as
// well, so its result says nothing; DecodeBlock handles raw cells on its own.
int CDatasetRaster::Decode(unsigned char* pData, int nLength, ImgPixelFormat nFormat, int nEncType,
                           CGeoImgBlock* pBlock)
{
    if (!pBlock || !pBlock->HasData() || !pData || nLength < 0)
        return 0;
    const long size = pBlock->GetDataSize();
    switch (nEncType) {
    case CElemDataEnc::encNone:
        // Never more than the stored bytes are read.
        std::memcpy(pBlock->GetData(), pData, static_cast<size_t>(std::min<long>(size, nLength)));
        return 0;
    case CElemDataEnc::encMiniJpeg: {
        CMiniJpegDecoder decoder;
        int rows = 0, cols = 0, header = 0;
        // The size in the stream must match the block exactly, since the pixels are written
        // straight into the block's memory.
        if (pBlock->GetPixelFormat() != ipf24Bit || pBlock->GetRowLength() != pBlock->GetWidth() * 3 ||
            !decoder.GetImageInfo(pData, nLength, rows, cols, header) || rows != pBlock->GetHeight() ||
            cols != pBlock->GetWidth())
            return 0;
        return decoder.DecompressImage(pData + header, nLength - header, pBlock->GetData(),
                                       static_cast<int>(std::min<long>(size, INT_MAX)))
                   ? 1
                   : 0;
    }
    case CElemDataEnc::encJpeg: {
        if ((nFormat != ipf24Bit && nFormat != ipf8Bit) || pBlock->GetPixelFormat() != nFormat)
            return 0;
        std::vector<unsigned char> stream(CImgFileJPEG::HeaderBytes24 + static_cast<size_t>(nLength));
        // Puts back the header that Encode removed, using the block's own size. The block must
        // therefore have the same height and width as when it was encoded.
        const long header = CImgFileJPEG::BuildBlockHeader(nFormat, pBlock->GetHeight(), pBlock->GetWidth(),
                                                           stream.data());
        if (header <= 0)
            return 0;
        std::memcpy(stream.data() + header, pData, static_cast<size_t>(nLength));
        return CImgFileJPEG::InputBlock(stream.data(), header + nLength, pBlock) ? 1 : 0;
    }
    case CElemDataEnc::encZip: {
        unsigned long length = static_cast<unsigned long>(size);
        // Unpacking to fewer bytes than the block holds counts as a failure, because the rest of
        // the cells would be undefined.
        return (CTvZip::UnZip(pData, static_cast<unsigned long>(nLength), pBlock->GetData(), length) &&
                length == static_cast<unsigned long>(size))
                   ? 1
                   : 0;
    }
    case CElemDataEnc::encPng: return CImgFilePng::InputBlock(pData, nLength, pBlock) ? 1 : 0;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// The dataset's block codec
// ---------------------------------------------------------------------------
BOOL CDatasetRaster::ReserveCodecBuffer(long n)
{
    if (n <= 0)
        n = 1;
    if (!m_pCodecBuffer || m_nCodecBufferSize < n) {
        // The new buffer is allocated before the old one is freed, so a failed allocation leaves
        // the old one and its size valid.
        unsigned char* p = new (std::nothrow) unsigned char[static_cast<size_t>(n)];
        if (!p)
            return FALSE;
        delete[] m_pCodecBuffer;
        m_pCodecBuffer = p;
        m_nCodecBufferSize = n;
    }
    // The whole buffer is cleared even when it is not replaced. Bytes still needed from it must be
    // copied out before this call.
    std::memset(m_pCodecBuffer, 0, static_cast<size_t>(m_nCodecBufferSize));
    return TRUE;
}

// Leaves the record in m_pCodecBuffer and returns its length; a result below 1 means that there is
// no record. The codec comes first and the optional outer zip layer second, which DecodeBlock
// undoes in reverse.
int CDatasetRaster::EncodeBlock(CGeoImgBlock* pBlock)
{
    if (!pBlock || !pBlock->HasData())
        return 0;
    const ImgPixelFormat fmt = GetPixelFormat();
    const long blockBytes = m_imgHeader.GetBlockBytes();
    const int codec = CodecOf(GetEncType(), fmt);
    const long bound = EncodeBound(fmt, codec, pBlock->GetHeight(), pBlock->GetWidth());
    if (!ReserveCodecBuffer(std::max(blockBytes, bound)))
        return 0;
    const long cap = m_nCodecBufferSize;

    // Holds for raw cells and for the integer grid coders; the other codecs replace it with their
    // own length.
    long length = blockBytes;
    bool raw = false;
    switch (codec) {
    case CElemDataEnc::encMiniJpeg:
    case CElemDataEnc::encJpeg:
    case CElemDataEnc::encZip:
    case CElemDataEnc::encPng: length = Encode(pBlock, fmt, codec, m_pCodecBuffer, 75, cap); break;
    case CElemDataEnc::encGridDEM:
        if (fmt == ipfDouble) {
            double mn, mx;
            pBlock->GetZRange(-9999.0, mn, mx);
            // The coder is given the valid width and height, so that a block at the edge of the
            // raster can be coded by its used part.
            length = CElemDataEnc::EncDEM(fmt, pBlock->GetData(), pBlock->GetHeight(), pBlock->GetValidWidth(),
                                          pBlock->GetValidHeight(), mn, mx, m_pCodecBuffer, m_nNoValue, cap);
        } else {
            CTvByteArray coded;
            length = pBlock->Encode(CElemDataEnc::encGridDEM, coded, m_nNoValue);
            if (length > 0) {
                // Reserving clears the buffer, but the coded bytes are still in their own array
                // and are copied in afterwards.
                if (length > m_nCodecBufferSize && !ReserveCodecBuffer(length))
                    return 0;
                std::memcpy(m_pCodecBuffer, coded.GetData(), static_cast<size_t>(length));
            }
        }
        break;
    case CElemDataEnc::encGridInt: {
        CElemDataEnc enc;
        const long cells = pBlock->GetHeight() * pBlock->GetWidth();
        const bool ok = fmt == ipf16Bit ? enc.EncShortGridBlock(pBlock->GetData(), cells, m_pCodecBuffer)
                                        : enc.EncLongGridBlock(pBlock->GetData(), cells, m_pCodecBuffer);
        // These coders report no length, so the record counts as blockBytes long. That is right
        // only if the block's data has just that size.
        if (!ok || pBlock->GetDataSize() != blockBytes)
            return 0;
        break;
    }
    default: raw = true; break;
    }
    // If the block holds less than blockBytes, the rest of the record stays zero from
    // ReserveCodecBuffer, and its length is still blockBytes.
    if (raw)
        std::memcpy(m_pCodecBuffer, pBlock->GetData(), static_cast<size_t>(std::min(blockBytes, pBlock->GetDataSize())));

    if (length >= 1 && IsZipped()) {
        // The zip output goes into the same buffer that holds the input, and reserving more room
        // would clear it, so the input is copied out first.
        std::vector<unsigned char> plain(m_pCodecBuffer, m_pCodecBuffer + length);
        const unsigned long zipBound = CTvZip::ZipBound(static_cast<unsigned long>(length));
        if (static_cast<long>(zipBound) > m_nCodecBufferSize && !ReserveCodecBuffer(static_cast<long>(zipBound)))
            return 0;
        unsigned long zipped = static_cast<unsigned long>(m_nCodecBufferSize);
        if (!CTvZip::Zip(plain.data(), static_cast<unsigned long>(length), m_pCodecBuffer, zipped, 8))
            return 0;
        length = static_cast<long>(zipped);
    }
    return static_cast<int>(length);
}

// Returns 1 when the block was filled and 0 otherwise. After a 0 the cells must not be used, as a
// codec may have written part of them.
int CDatasetRaster::DecodeBlock(CGeoImgBlock* pBlock, const unsigned char* pData, int nLength)
{
    if (!pBlock || !pBlock->HasData() || !pData || nLength <= 0)
        return 0;
    const ImgPixelFormat fmt = GetPixelFormat();
    const long blockBytes = m_imgHeader.GetBlockBytes();
    const long size = pBlock->GetDataSize();
    const int codec = CodecOf(GetEncType(), fmt);
    const long bound = EncodeBound(fmt, codec, pBlock->GetHeight(), pBlock->GetWidth());
    // The stored bytes are decoded where they lie; only the outer zip layer
    // is undone into the scratch buffer first. The codecs read their input
    // and never write to it.
    unsigned char* in = const_cast<unsigned char*>(pData);
    long n = nLength;
    if (IsZipped()) {
        // The record's own length is included, so the buffer is not smaller than the input even
        // when that exceeds the computed bound.
        if (!ReserveCodecBuffer(std::max<long>(std::max(blockBytes, bound), nLength)))
            return 0;
        unsigned long length = static_cast<unsigned long>(m_nCodecBufferSize);
        if (!CTvZip::UnZip(pData, static_cast<unsigned long>(nLength), m_pCodecBuffer, length))
            return 0;
        in = m_pCodecBuffer;
        n = static_cast<long>(length);
    }

    bool ok;
    switch (codec) {
    case CElemDataEnc::encMiniJpeg:
    case CElemDataEnc::encJpeg:
    case CElemDataEnc::encZip:
    case CElemDataEnc::encPng: ok = Decode(in, static_cast<int>(n), fmt, codec, pBlock) == 1; break;
    case CElemDataEnc::encGridDEM:
        if (fmt == ipfDouble) {
            double mn = 0.0, mx = 0.0;
            // DecDEM is told only the valid part of the block, so Init prepares the cells first.
            ok = pBlock->Init() && CElemDataEnc::DecDEM(fmt, in, n, pBlock->GetHeight(),
                                                        pBlock->GetValidWidth(), pBlock->GetValidHeight(), mn, mx,
                                                        pBlock->GetData(), m_nNoValue);
        } else {
            CTvByteArray coded;
            ok = coded.SetBytes(in, static_cast<int>(n)) &&
                 pBlock->Decode(CElemDataEnc::encGridDEM, coded, m_nNoValue);
        }
        break;
    case CElemDataEnc::encGridInt: {
        CElemDataEnc enc;
        const long cells = pBlock->GetHeight() * pBlock->GetWidth();
        // The integer decoders get a count of cells but no input length, so both sizes have to be
        // checked before they run.
        ok = n >= blockBytes && size == blockBytes &&
             (fmt == ipf16Bit ? enc.DecShortGridBlock(in, cells, pBlock->GetData())
                              : enc.DecLongGridBlock(in, cells, pBlock->GetData()));
        break;
    }
    default:
        // Raw cells: a shorter record would leave part of the block undefined.
        ok = n >= size;
        if (ok)
            std::memcpy(pBlock->GetData(), in, static_cast<size_t>(size));
        break;
    }
    if (!ok)
        return 0;
    // The cells now equal the stored record, so the block need not be written back. A failed
    // decode returns earlier and leaves the flag alone.
    pBlock->SetModifiedFlag(FALSE);
    return 1;
}

// Takes its codec from the option bits instead of the encoding type, and adds no outer zip layer.
// There is no capacity argument, so pOut must have room for the codec's bound. Every failure gives
// -1, including options with neither bit set.
int CDatasetRaster::Encode30(CGeoImgBlock* pBlock, unsigned char* pOut)
{
    if (!pBlock || !pBlock->HasData() || !pOut)
        return -1;
    const unsigned long options = static_cast<unsigned long>(GetOptions());
    const long rows = pBlock->GetHeight(), cols = pBlock->GetWidth();
    if (options & kOptionFullJpeg) {
        const long cap = CImgFileJPEG::OutputBound(pBlock->GetPixelFormat(), rows, cols);
        std::vector<unsigned char> stream(static_cast<size_t>(std::max(cap, 1L)));
        const long n = CImgFileJPEG::OutputBlock(pBlock, 75, stream.data(), cap);
        if (n <= 0)
            return -1;
        // The stream is stored whole, with its header, unlike the JPEG case of Encode; Decode30
        // passes it on without rebuilding one.
        std::memcpy(pOut, stream.data(), static_cast<size_t>(n));
        return static_cast<int>(n);
    }
    if (options & kOptionMiniJpeg) {
        // Without a capacity, Encode assumes EncodeBound bytes in pOut. A result of 0 is turned
        // into -1, so callers see one failure value.
        const int n = Encode(pBlock, GetPixelFormat(), CElemDataEnc::encMiniJpeg, pOut, 85);
        return n > 0 ? n : -1;
    }
    return -1;
}

// Must test the bits in the same order as Encode30, because the record does not say which codec
// wrote it. With neither bit set the result is 0 and the block is not touched.
int CDatasetRaster::Decode30(unsigned char* pData, int nLength, CGeoImgBlock* pBlock)
{
    const unsigned long options = static_cast<unsigned long>(GetOptions());
    if (options & kOptionFullJpeg)
        return CImgFileJPEG::InputBlock(pData, nLength, pBlock) ? 1 : 0;
    if (options & kOptionMiniJpeg)
        return Decode(pData, nLength, GetPixelFormat(), CElemDataEnc::encMiniJpeg, pBlock);
    return 0;
}
