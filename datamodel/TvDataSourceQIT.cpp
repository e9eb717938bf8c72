// Reading a tiled image file (QIT; layout in raster/TvQitFormat.h) into a
// new image dataset.
//
// The file is checked whole before anything is made: the header, the level
// table and, for every level, its record, its index descriptor, its index
// and the length of every block record must agree with each other and lie
// inside the file. Only then is the dataset created and the blocks of the
// full-resolution level decoded into it; a block that cannot be read or
// decoded removes the dataset again.
#include "datamodel/TvDataSource.h"

#include "afx/DataSourceFiles.h"
#include "afx/Module.h"
#include "afx/TextUtf8.h"
#include "afx/WinApi.h"
#include "datamodel/TvWriteTransaction.h"
#include "raster/DatasetRaster.h"
#include "raster/TvParallel.h"
#include "raster/TvQitFormat.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvImgToolkit.h"
#include "tvbase/TvPassword.h"
#include "tvbase/TvZip.h"
#include "tvwidgets/TvDlgProgress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace tv::qit;

// Zip packs no better than about 1032 to 1: a declared index length beyond
// that of its zipped length cannot be true.
constexpr int64_t kMaxZipRatio = 1100;

struct DialogCloser {
    void operator()(CTvDlgProgress* p) const
    {
        if (p->GetSafeHwnd())
            p->DestroyWindow();
        delete p;
    }
};

// A file read by position; reads outside the file fail.
class QitIn {
public:
    QitIn() = default;
    ~QitIn()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QitIn(const QitIn&) = delete;
    QitIn& operator=(const QitIn&) = delete;

    bool Open(const CString& strFile)
    {
        m_fd = tv::OpenFileChecked(tv::FileSystemPath(strFile), O_RDONLY);
        struct stat st;
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        m_size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    uint64_t Size() const { return m_size; }
    bool Inside(int64_t offset, int64_t n) const
    {
        return offset >= 0 && n >= 0 && static_cast<uint64_t>(offset) <= m_size &&
               static_cast<uint64_t>(n) <= m_size - static_cast<uint64_t>(offset);
    }
    bool Read(int64_t offset, void* p, int64_t n) const
    {
        if (!Inside(offset, n))
            return false;
        auto* to = static_cast<unsigned char*>(p);
        while (n > 0) {
            const ssize_t got = ::pread(m_fd, to, static_cast<size_t>(n), static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            to += got;
            offset += got;
            n -= got;
        }
        return true;
    }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

// What the header says, checked.
struct Header {
    int nEncoding = 0;
    ImgPixelFormat nFormat = ipf8Bit;
    long nBlockSize = 0;
    long nBlockBytes = 0;
    int nLevels = 0;
    long nWidth = 0;
    long nHeight = 0;
    CRect2D rcGeoRef;
    long nPaletteBytes = 0;
};

bool KnownFormat(int32_t n)
{
    return n == ipf1Bit || n == ipf4Bit || n == ipf8Bit || n == ipf16Bit || n == ipf24Bit;
}

// The encodings the block codec reads back, for the cells they can hold.
bool KnownEncoding(int32_t nEnc, ImgPixelFormat nFormat)
{
    switch (nEnc) {
    case CElemDataEnc::encNone:
    case CElemDataEnc::encZip:
    case CElemDataEnc::encPng: return true;
    case CElemDataEnc::encMiniJpeg: return nFormat == ipf24Bit;
    case CElemDataEnc::encJpeg: return nFormat == ipf24Bit || nFormat == ipf8Bit;
    default: return false;
    }
}

bool ParseHeader(const unsigned char* h, Header& out)
{
    if (std::memcmp(h + hMagic, "QIT", 4) != 0)
        return false;
    const int32_t version = Get32(h + hVersion);
    if (version < kOldestVersion || version > kVersion)
        return false;
    const int32_t format = Get32(h + hFormat);
    if (!KnownFormat(format))
        return false;
    out.nFormat = static_cast<ImgPixelFormat>(format);
    out.nEncoding = Get32(h + hEncoding);
    if (!KnownEncoding(out.nEncoding, out.nFormat))
        return false;
    out.nBlockSize = Get32(h + hBlockSize);
    out.nBlockBytes = Get32(h + hBlockBytes);
    out.nLevels = Get32(h + hLevels);
    out.nWidth = Get32(h + hWidth);
    out.nHeight = Get32(h + hHeight);
    out.nPaletteBytes = Get32(h + hPaletteBytes);
    const double left = GetDouble(h + hLeft), top = GetDouble(h + hTop);
    const double right = GetDouble(h + hRight), bottom = GetDouble(h + hBottom);
    if (out.nLevels < 1 || out.nLevels > kMaxLevels || Get32(h + hHeaderSize) != kHeaderBytes ||
        out.nWidth <= 0 || out.nHeight <= 0 || out.nPaletteBytes < 0 || out.nPaletteBytes % 4 != 0 ||
        out.nPaletteBytes > 4L * CTvImgToolkit::PaletteSize(out.nFormat) || !std::isfinite(left) ||
        !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return false;
    out.rcGeoRef = CRect2D(left, top, right, bottom);
    // The block layout must be the one the size and format give.
    CElemImgHeader layout;
    return layout.Setup(out.nFormat, static_cast<unsigned long>(out.nWidth), static_cast<unsigned long>(out.nHeight),
                        out.nBlockSize) &&
           layout.GetBlockBytes() == out.nBlockBytes;
}

// One block record of a level: where its bytes lie.
struct BlockRecord {
    long nRow;
    long nCol;
    int64_t nOffset;  // of the bytes, after the length
    int32_t nLength;
};

// Reads and checks one level: its record against the header's block size,
// its index (every block exactly once) and every block record's length
// (at most the codec's worst case; exactly the block's bytes without
// encoding). The records in index order go to aRecords.
bool ReadLevel(const QitIn& file, const Header& header, int64_t nOffset, int64_t nDataStart, bool bFull,
               std::vector<BlockRecord>& aRecords, long& nCols)
{
    unsigned char record[kLevelRecordBytes + kDescriptorBytes];
    if (nOffset < nDataStart || !file.Read(nOffset, record, sizeof(record)))
        return false;
    const int32_t width = Get32(record + lWidth), height = Get32(record + lHeight);
    const int32_t cols = Get32(record + lColBlocks), rows = Get32(record + lRowBlocks);
    if (width <= 0 || height <= 0 || width > header.nWidth || height > header.nHeight ||
        (bFull && (width != header.nWidth || height != header.nHeight)) ||
        cols != CElemImgHeader::BlockCount(static_cast<unsigned long>(width), header.nBlockSize) ||
        rows != CElemImgHeader::BlockCount(static_cast<unsigned long>(height), header.nBlockSize))
        return false;
    const unsigned char* d = record + kLevelRecordBytes;
    const int64_t zlen = Get32(d), plain = Get32(d + 4), at = Get64(d + 8);
    // Every block takes at least five bytes of the file (its length and one
    // byte), so a level cannot have more blocks than that allows: no room is
    // made for an index larger than the file could fill.
    const int64_t blocks = static_cast<int64_t>(rows) * cols;
    if (blocks * 5 > static_cast<int64_t>(file.Size()) || plain != blocks * kIndexEntryBytes || zlen <= 0 || plain > zlen * kMaxZipRatio || at < nDataStart ||
        !file.Inside(at, zlen))
        return false;
    std::vector<unsigned char> zipped(static_cast<size_t>(zlen));
    std::vector<unsigned char> index(static_cast<size_t>(plain));
    unsigned long unzipped = static_cast<unsigned long>(plain);
    if (!file.Read(at, zipped.data(), zlen) ||
        !CTvZip::UnZip(zipped.data(), static_cast<unsigned long>(zlen), index.data(), unzipped) ||
        static_cast<int64_t>(unzipped) != plain)
        return false;

    const long bs = header.nBlockSize;
    const bool raw = header.nEncoding == CElemDataEnc::encNone;
    const long bound = CDatasetRaster::EncodeBound(header.nFormat, header.nEncoding, bs, bs);
    const int64_t firstRecord = nOffset + kLevelRecordBytes + kDescriptorBytes;
    std::vector<bool> seen(static_cast<size_t>(blocks), false);
    aRecords.clear();
    aRecords.reserve(static_cast<size_t>(blocks));
    for (int64_t i = 0; i < blocks; ++i) {
        const unsigned char* e = &index[static_cast<size_t>(i * kIndexEntryBytes)];
        const int32_t r = Get32(e), c = Get32(e + 4);
        const int64_t offset = Get64(e + 8);
        if (r < 0 || c < 0 || r >= rows || c >= cols || seen[static_cast<size_t>(r) * cols + c] ||
            offset < firstRecord)
            return false;
        seen[static_cast<size_t>(r) * cols + c] = true;
        unsigned char length[4];
        if (!file.Read(offset, length, 4))
            return false;
        const int32_t n = Get32(length);
        if ((raw && n != header.nBlockBytes) || n < 1 || n > bound || !file.Inside(offset + 4, n))
            return false;
        aRecords.push_back({r, c, offset + 4, n});
    }
    nCols = cols;
    return true;
}

void DecipherHeader(const CString& strPassword, unsigned char* pHeader)
{
    CTvPassword password;
    const int keyLength = password.GenerateKey(strPassword);
    unsigned char stream[CTvPassword::StreamLength];
    unsigned char xorBytes[kHeaderBytes];
    if (keyLength <= 0 || !password.GenerateStream(keyLength, stream) ||
        !password.GenerateXorString(stream, xorBytes, kHeaderBytes))
        return;
    for (int i = 0; i < kHeaderBytes; ++i)
        pHeader[i] ^= xorBytes[i];
}

// Decodes the stored bytes of one block into it; raw records are copied.
bool DecodeInto(const Header& header, std::vector<unsigned char>& bytes, int32_t n, CGeoImgBlock* pBlock)
{
    if (header.nEncoding == CElemDataEnc::encNone) {
        if (pBlock->GetDataSize() != n)
            return false;
        std::memcpy(pBlock->GetData(), bytes.data(), static_cast<size_t>(n));
        return true;
    }
    return CDatasetRaster::Decode(bytes.data(), n, header.nFormat, header.nEncoding, pBlock) == 1;
}

}  // namespace

int CTvDataSource::ImportQIT(const CString& strFile, const CString& strName, const CString& strPassword,
                             int bShowProgress, int bBuildPyramids)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    if (GetEngineType() == ekImagePlugin) {
        TvGetErrorMsgObj()->SetMessage(13212, __LINE__, CString("TvDataSource"));
        return 0;
    }
    QitIn file;
    unsigned char raw[kHeaderBytes];
    if (!file.Open(strFile) || !file.Read(0, raw, kHeaderBytes))
        return 0;
    if (!strPassword.IsEmpty())
        DecipherHeader(strPassword, raw);
    Header header;
    if (!ParseHeader(raw, header))
        return 0;

    // The level table, the palette and every level, checked before anything
    // is made.
    unsigned char table[kMaxLevels * 8];
    if (!file.Read(kTableOffset, table, header.nLevels * 8))
        return 0;
    const int64_t dataStart = kDataOffset + header.nPaletteBytes;
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    if (header.nPaletteBytes > 0) {
        std::vector<unsigned char> bytes(static_cast<size_t>(header.nPaletteBytes));
        if (!file.Read(kDataOffset, bytes.data(), header.nPaletteBytes))
            return 0;
        palette.SetSize(static_cast<int>(header.nPaletteBytes / 4));
        for (int i = 0; i < palette.GetSize(); ++i) {
            const unsigned char* p = &bytes[static_cast<size_t>(i) * 4];
            palette[i] = PALETTEENTRY{p[0], p[1], p[2], p[3]};
        }
    }
    std::vector<BlockRecord> records, pyramidRecords;
    long cols = 0, pyramidCols = 0;
    for (int k = 0; k < header.nLevels; ++k) {
        if (!ReadLevel(file, header, Get64(table + 8 * k), dataStart, k == 0, k == 0 ? records : pyramidRecords,
                       k == 0 ? cols : pyramidCols))
            return 0;
    }
    pyramidRecords = std::vector<BlockRecord>();

    CDatasetRaster* dataset = CreateDatasetRaster(strName, CElemDatasetInfo::Image, palette, header.nFormat,
                                                  header.nWidth, header.nHeight, header.nBlockSize, 0,
                                                  static_cast<CElemDataEnc::encType>(header.nEncoding));
    if (!dataset)
        return 0;
    const CString name = dataset->GetName();
    auto discard = [&] {
        DeleteDataset(name);
        return 0;
    };

    std::unique_ptr<CTvDlgProgress, DialogCloser> dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgress(AfxGetThread() ? AfxGetMainWnd() : nullptr));
        if (dlg->Create(1) == 1) {
            dlg->SetMessage(13119);
            dlg->SetProgressPos(0);
        } else {
            dlg.reset();
        }
    }

    // Block rows in index order: the records of a row are read, the row's
    // blocks fetched and the records decoded into them side by side.
    const long count = static_cast<long>(records.size());
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<CGeoImgBlock*> blocks;
    for (long i = 0; i < count;) {
        long end = i + 1;
        while (end < count && records[static_cast<size_t>(end)].nRow == records[static_cast<size_t>(i)].nRow)
            ++end;
        const long row = records[static_cast<size_t>(i)].nRow;
        const size_t n = static_cast<size_t>(end - i);
        dataset->ReleaseAllBlock();
        dataset->CacheByBlock(0, static_cast<int>(row), static_cast<int>(cols), 1, 1);
        if (bytes.size() < n)
            bytes.resize(n);
        blocks.assign(n, nullptr);
        bool ok = true;
        for (size_t k = 0; k < n && ok; ++k) {
            const BlockRecord& rec = records[static_cast<size_t>(i) + k];
            bytes[k].resize(static_cast<size_t>(rec.nLength));
            ok = dataset->GetBlockAt(rec.nRow, rec.nCol, blocks[k]) && blocks[k] && blocks[k]->HasData() &&
                 file.Read(rec.nOffset, bytes[k].data(), rec.nLength);
        }
        // All the row's blocks must still be loaded to be filled side by
        // side (a small cache budget may have unloaded some): else one by
        // one.
        bool held = ok;
        for (size_t k = 0; k < n && held; ++k)
            held = dataset->m_blocks[static_cast<int>(row * cols + records[static_cast<size_t>(i) + k].nCol)] ==
                   blocks[k];
        auto decode = [&](size_t k, size_t) {
            return DecodeInto(header, bytes[k], records[static_cast<size_t>(i) + k].nLength, blocks[k]);
        };
        if (ok && held) {
            ok = tv::ForEachParallel(n, decode);
        } else if (ok) {
            for (size_t k = 0; k < n && ok; ++k) {
                const BlockRecord& rec = records[static_cast<size_t>(i) + k];
                ok = dataset->GetBlockAt(rec.nRow, rec.nCol, blocks[k]) && blocks[k] && blocks[k]->HasData() &&
                     decode(k, 0);
                if (ok)
                    blocks[k]->SetModifiedFlag(TRUE);
            }
        }
        if (!ok) {
            dlg.reset();
            return discard();
        }
        if (held)
            for (CGeoImgBlock* b : blocks)
                b->SetModifiedFlag(TRUE);
        // Every 20th block.
        for (long k = i; dlg && k < end; ++k) {
            if (k % 20 != 0)
                continue;
            dlg->SetProgressPos(static_cast<int>(100 * static_cast<int64_t>(k) / count));
            CString text;
            text.Format(13114, static_cast<int>(k), static_cast<int>(count));
            dlg->SetMessage(text);
        }
        i = end;
    }
    dataset->ReleaseAllBlock();
    if (dataset->GetFailedSaveCount() != 0) {
        // Blocks the engine could not store are lost.
        dlg.reset();
        return discard();
    }
    dataset->SetGeoReference(header.rcGeoRef);
    dataset->SaveInfo();
    if (bBuildPyramids)
        dataset->BuildPyramid(0, bShowProgress);
    dlg.reset();
    return 1;
}
