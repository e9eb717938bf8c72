// Writing a raster dataset, or one byte band of it, to a tiled image file
// (QIT; layout in raster/TvQitFormat.h).
//
// Blocks are streamed one block row at a time: the row is asked of the
// engine (CacheByBlock), each block is fetched, encoded and written, and the
// row's blocks are released again. A block that cannot be fetched or
// encoded fails the export, as does a cancel.
//
// The file and its side file are written whole beside the files of their
// names (afx/DataSourceFiles.h: FileReplacement) and take their places only
// once both are written: an export that answers 0 leaves the old pair (or
// nothing, where there was none), never a new file beside an old side file;
// one whose files cannot be found, written or put in place posts 31337 and
// logs it with the file and the reason.
#include "raster/DatasetRaster.h"

#include "afx/TextUtf8.h"
#include "afx/Module.h"
#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "raster/TvParallel.h"
#include "raster/TvQitFormat.h"
#include "tvbase/Markup.h"
#include "afx/DataSourceFiles.h"
#include "tvbase/TvBaseStrings.h"
#include "tvbase/TvDataSourceFiles.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvImgToolkit.h"
#include "tvbase/TvToolkit.h"
#include "tvbase/TvXmlToolkit.h"
#include "tvbase/TvZip.h"
#include "tvproj/TvPJCoordSys.h"
#include "tvwidgets/TvDlgProgress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tv::qit;

const char kUnit[] = "TvDatasetRaster";
// The namespace of the side file's root element.
const char kNamespace[] = "http://www.talvoren.com/tvl";

struct DialogCloser {
    void operator()(CTvDlgProgress* p) const
    {
        if (p->GetSafeHwnd())
            p->DestroyWindow();
        delete p;
    }
};

// A file written front to back, with a few writes back into what is
// already written (the index descriptors and the level table), beside the
// file of its name, which it replaces once written (Put).
class QitOut {
public:
    QitOut() = default;
    ~QitOut()
    {
        if (m_f)
            std::fclose(m_f);
    }
    QitOut(const QitOut&) = delete;
    QitOut& operator=(const QitOut&) = delete;

    // Finds the name (what lies there must be a regular file no open data
    // source of the program uses) and makes the new file beside it, the
    // process's alone until it is put in place.
    bool Create(const CString& strFile)
    {
        if (!m_file.Find(tv::FileSystemPath(strFile), false) || !m_file.Make(".tvqit-", ".qit"))
            return false;
        const int fd = ::dup(m_file.Fd());
        m_f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!m_f) {
            if (fd >= 0)
                ::close(fd);
            m_file.Abandon();
            return false;
        }
        m_buffer.reset(new char[kBufferBytes]);
        std::setvbuf(m_f, m_buffer.get(), _IOFBF, kBufferBytes);
        return true;
    }
    bool Write(const void* p, size_t n)
    {
        if (!m_ok || (n && std::fwrite(p, 1, n, m_f) != n))
            return m_ok = false;
        m_pos += n;
        return true;
    }
    bool Zeros(size_t n)
    {
        static const unsigned char zero[256] = {};
        while (n > 0 && m_ok) {
            const size_t k = std::min(n, sizeof(zero));
            Write(zero, k);
            n -= k;
        }
        return m_ok;
    }
    // Overwrites bytes already written and comes back to the end.
    bool WriteAt(uint64_t offset, const void* p, size_t n)
    {
        if (!m_ok || fseeko(m_f, static_cast<off_t>(offset), SEEK_SET) != 0 || std::fwrite(p, 1, n, m_f) != n ||
            fseeko(m_f, static_cast<off_t>(m_pos), SEEK_SET) != 0)
            return m_ok = false;
        return true;
    }
    uint64_t Pos() const { return m_pos; }
    // Closes the stream, the file flushed to the disk; false when anything
    // failed to reach it.
    bool Close()
    {
        const bool closed = m_f && std::fflush(m_f) == 0 && ::fsync(::fileno(m_f)) == 0;
        const bool ended = m_f && std::fclose(m_f) == 0;
        m_f = nullptr;
        return closed && ended && m_ok;
    }
    tv::FileReplacement& File() { return m_file; }

private:
    static constexpr size_t kBufferBytes = 1 << 20;
    tv::FileReplacement m_file;
    std::FILE* m_f = nullptr;
    std::unique_ptr<char[]> m_buffer;
    uint64_t m_pos = 0;
    bool m_ok = true;
};

// The side file of an export: its name found before the export writes
// anything, its text written whole beside it after the image.
bool WriteSide(tv::FileReplacement& side, const CString& strText)
{
    if (!side.Make(".tvqit-", ".Xml"))
        return false;
    const char* p = strText.GetString();
    size_t n = static_cast<size_t>(strText.GetLength());
    while (n > 0) {
        const ssize_t k = ::write(side.Fd(), p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return ::fsync(side.Fd()) == 0;
}

// Posts and logs why an export's file was not written: 31337 with the
// file (posted) and the reason (logged: the replacement's, or the system's
// error).
int RefuseFile(const CString& strFile, const tv::FileReplacement& file, int nErr = 0)
{
    TvGetErrorMsgObj()->FormatMessageA(IDS_TVBASE_FILE_IN_USE, strFile);
    CString why = file.Why().c_str();
    const int err = nErr ? nErr : file.Errno();
    if (why.IsEmpty())
        why = "the file was not written whole";
    if (err && why.Find(std::strerror(err)) < 0)
        why += CString(" (") + std::strerror(err) + ")";
    tv::LogRefusedFile(strFile, why, CString(kUnit));
    return 0;
}

// The encoding of every block of the file. JPEG holds only 8-bit and 24-bit
// cells; the other palette and 16-bit formats are zipped. 24-bit cells keep
// the dataset's encoding when the block codec can write and read it back,
// else they are zipped too. -1 for a format that is not exported.
int FileEncoding(ImgPixelFormat nFormat, int nEncType)
{
    switch (nFormat) {
    case ipf8Bit: return nEncType == CElemDataEnc::encJpeg ? CElemDataEnc::encJpeg : CElemDataEnc::encZip;
    case ipf1Bit:
    case ipf4Bit:
    case ipf16Bit: return CElemDataEnc::encZip;
    case ipf24Bit:
        switch (nEncType) {
        case CElemDataEnc::encNone:
        case CElemDataEnc::encMiniJpeg:
        case CElemDataEnc::encJpeg:
        case CElemDataEnc::encZip:
        case CElemDataEnc::encPng: return nEncType;
        default: return CElemDataEnc::encZip;
        }
    default: return -1;
    }
}

// What goes into the file header besides the level count.
struct HeaderFacts {
    int nEncoding;
    ImgPixelFormat nFormat;
    long nBlockSize;
    long nBlockBytes;
    long nNoValue;
    int nLevels;
    long nUnit;
    unsigned long nWidth;
    unsigned long nHeight;
    CRect2D rcGeoRef;
    long nPaletteBytes;
};

void BuildHeader(const HeaderFacts& f, unsigned char* h)
{
    std::memset(h, 0, kHeaderBytes);
    std::memcpy(h + hMagic, "QIT", 4);
    Put32(h + hVersion, kVersion);
    Put32(h + hEncoding, f.nEncoding);
    Put32(h + hFormat, static_cast<int32_t>(f.nFormat));
    Put32(h + hBlockSize, static_cast<int32_t>(f.nBlockSize));
    Put32(h + hBlockBytes, static_cast<int32_t>(f.nBlockBytes));
    Put32(h + hNoValue, static_cast<int32_t>(f.nNoValue));
    Put32(h + hLevels, f.nLevels);
    Put32(h + hHeaderSize, kHeaderBytes);
    Put32(h + hUnit, static_cast<int32_t>(f.nUnit));
    Put32(h + hWidth, static_cast<int32_t>(f.nWidth));
    Put32(h + hHeight, static_cast<int32_t>(f.nHeight));
    PutDouble(h + hLeft, f.rcGeoRef.left);
    PutDouble(h + hTop, f.rcGeoRef.top);
    PutDouble(h + hRight, f.rcGeoRef.right);
    PutDouble(h + hBottom, f.rcGeoRef.bottom);
    Put32(h + hPaletteBytes, static_cast<int32_t>(f.nPaletteBytes));
}

// How the blocks of one level are written.
struct BlockCoding {
    ImgPixelFormat nFormat;  // of the stored cells
    int nEncoding;           // the file's
    int nBand = -1;          // a single band: which byte of each cell
    int nBands = 1;          // and how many bytes a cell has
};

enum class LevelResult { Done, Failed, Cancelled };

// Writes one level (its record, descriptor, blocks and index) at the end of
// the file. After each block row, pRowDone is called with the row number
// and the row count; it answers false to cancel.
class LevelWriter {
public:
    LevelWriter(QitOut& out, const BlockCoding& coding) : m_out(out), m_coding(coding) {}

    LevelResult Write(CDatasetRaster* pLevel, const std::function<bool(long, long)>& rowDone)
    {
        const long rows = pLevel->GetRowBlocks();
        const long cols = pLevel->GetColBlocks();
        const long bs = pLevel->GetBlockSize();
        if (rows <= 0 || cols <= 0 || bs <= 0 || static_cast<int64_t>(rows) * cols * kIndexEntryBytes > INT32_MAX)
            return LevelResult::Failed;
        const bool band = m_coding.nBand >= 0;

        unsigned char record[kLevelRecordBytes + kDescriptorBytes] = {};
        Put32(record + lWidth, static_cast<int32_t>(pLevel->Width()));
        Put32(record + lHeight, static_cast<int32_t>(pLevel->Height()));
        Put32(record + lRowBytes, static_cast<int32_t>(band ? CElemImgHeader::RowBytes(ipf8Bit, pLevel->Width())
                                                          : pLevel->m_imgHeader.GetRowBytes()));
        Put32(record + lColBlocks, static_cast<int32_t>(cols));
        Put32(record + lRowBlocks, static_cast<int32_t>(rows));
        Put32(record + lClipSize, static_cast<int32_t>(pLevel->m_clipRegion.GetSize()));
        for (int i = 0; i < 4; ++i)
            Put32(record + lExtraWords + 4 * i, static_cast<int32_t>(pLevel->m_imgHeader.GetExtraWord(i)));
        const uint64_t descriptorAt = m_out.Pos() + kLevelRecordBytes;
        if (!m_out.Write(record, sizeof(record)))
            return LevelResult::Failed;

        const long bound = CDatasetRaster::EncodeBound(m_coding.nFormat, m_coding.nEncoding, bs, bs);
        m_encoded.resize(static_cast<size_t>(cols));
        for (std::vector<unsigned char>& b : m_encoded)
            b.resize(static_cast<size_t>(std::max(bound, 1L)));
        m_lengths.assign(static_cast<size_t>(cols), 0);
        if (band && !MakeScratch(bs, tv::ParallelWorkers(static_cast<size_t>(cols))))
            return LevelResult::Failed;
        std::vector<unsigned char> index(static_cast<size_t>(rows * cols * kIndexEntryBytes));
        unsigned char* entry = index.data();
        std::vector<CGeoImgBlock*> row(static_cast<size_t>(cols));

        LevelResult result = LevelResult::Done;
        for (long r = 0; r < rows && result == LevelResult::Done; ++r) {
            pLevel->ReleaseAllBlock();
            pLevel->CacheByBlock(0, static_cast<int>(r), static_cast<int>(cols), 1, 1);
            if (!FetchRow(pLevel, r, row)) {
                result = LevelResult::Failed;
                break;
            }
            // The row's blocks are encoded side by side when all of them
            // stayed in the cache; else (a small cache budget) one by one,
            // each written before the next is fetched.
            const bool held = Held(pLevel, r, row);
            if (held && m_coding.nEncoding != CElemDataEnc::encNone &&
                !tv::ForEachParallel(static_cast<size_t>(cols),
                                     [&](size_t c, size_t worker) { return EncodeBlock(row[c], c, worker); })) {
                result = LevelResult::Failed;
                break;
            }
            for (long c = 0; c < cols; ++c) {
                CGeoImgBlock* block = row[static_cast<size_t>(c)];
                if (!held && (!pLevel->GetBlockAt(r, c, block) || !block || !block->HasData() ||
                              (m_coding.nEncoding != CElemDataEnc::encNone && !EncodeBlock(block, c, 0)))) {
                    result = LevelResult::Failed;
                    break;
                }
                Put32(entry, static_cast<int32_t>(r));
                Put32(entry + 4, static_cast<int32_t>(c));
                Put64(entry + 8, static_cast<int64_t>(m_out.Pos()));
                entry += kIndexEntryBytes;
                if (!WriteBlock(block, static_cast<size_t>(c))) {
                    result = LevelResult::Failed;
                    break;
                }
            }
            if (result == LevelResult::Done && rowDone && !rowDone(r, rows))
                result = LevelResult::Cancelled;
        }
        pLevel->ReleaseAllBlock();
        if (result != LevelResult::Done)
            return result;

        // The index, zipped; a buffer of the worst case, as a small index
        // does not shrink.
        const unsigned long plain = static_cast<unsigned long>(index.size());
        std::vector<unsigned char> zipped(CTvZip::ZipBound(plain));
        unsigned long zlen = static_cast<unsigned long>(zipped.size());
        if (!CTvZip::Zip(index.data(), plain, zipped.data(), zlen, kIndexZipLevel))
            return LevelResult::Failed;
        unsigned char descriptor[kDescriptorBytes];
        Put32(descriptor, static_cast<int32_t>(zlen));
        Put32(descriptor + 4, static_cast<int32_t>(plain));
        Put64(descriptor + 8, static_cast<int64_t>(m_out.Pos()));
        if (!m_out.Write(zipped.data(), zlen) || !m_out.WriteAt(descriptorAt, descriptor, sizeof(descriptor)))
            return LevelResult::Failed;
        return LevelResult::Done;
    }

private:
    // One scratch block of 8-bit cells per worker.
    bool MakeScratch(long bs, size_t nWorkers)
    {
        if (m_scratch.size() == nWorkers && m_scratch[0]->GetHeight() == bs)
            return true;
        m_scratch.clear();
        for (size_t i = 0; i < nWorkers; ++i) {
            std::unique_ptr<CGeoImgBlock> b(new CGeoImgBlock);
            b->SetPixelFormat(ipf8Bit);
            b->SetSize(bs, bs);
            b->SetRowLength(bs);
            if (!b->Init())
                return false;
            m_scratch.push_back(std::move(b));
        }
        return true;
    }

    static bool FetchRow(CDatasetRaster* pLevel, long r, std::vector<CGeoImgBlock*>& row)
    {
        for (size_t c = 0; c < row.size(); ++c) {
            CGeoImgBlock*& block = row[c];
            if (!pLevel->GetBlockAt(r, static_cast<long>(c), block) || !block || !block->HasData())
                return false;
        }
        return true;
    }

    // True when every block fetched for the row is still loaded.
    static bool Held(CDatasetRaster* pLevel, long r, const std::vector<CGeoImgBlock*>& row)
    {
        const long first = r * static_cast<long>(row.size());
        for (size_t c = 0; c < row.size(); ++c)
            if (pLevel->m_blocks[static_cast<int>(first + static_cast<long>(c))] != row[c])
                return false;
        return true;
    }

    // Encodes a block into the buffer of its column; false when it cannot
    // be encoded.
    bool EncodeBlock(CGeoImgBlock* pBlock, size_t nColumn, size_t nWorker)
    {
        CGeoImgBlock* coded = pBlock;
        if (m_coding.nBand >= 0) {
            CGeoImgBlock* scratch = m_scratch[nWorker].get();
            if (!ExtractBand(pBlock, scratch))
                return false;
            coded = scratch;
        }
        std::vector<unsigned char>& out = m_encoded[nColumn];
        const int n = CDatasetRaster::Encode(coded, m_coding.nFormat, m_coding.nEncoding, out.data(),
                                             static_cast<unsigned char>(kQuality), static_cast<long>(out.size()));
        m_lengths[nColumn] = n;
        return n >= 1;
    }

    // One block record: the int32 length, then the encoded bytes of the
    // column (the raw cells for a file without encoding).
    bool WriteBlock(CGeoImgBlock* pBlock, size_t nColumn)
    {
        const unsigned char* bytes;
        long n;
        if (m_coding.nEncoding == CElemDataEnc::encNone) {
            bytes = pBlock->GetData();
            n = pBlock->GetDataSize();
        } else {
            bytes = m_encoded[nColumn].data();
            n = m_lengths[nColumn];
        }
        if (n < 1 || n > INT32_MAX)
            return false;
        unsigned char length[4];
        Put32(length, static_cast<int32_t>(n));
        return m_out.Write(length, 4) && m_out.Write(bytes, static_cast<size_t>(n));
    }

    // Byte nBand of every cell of the source block into the scratch block.
    bool ExtractBand(CGeoImgBlock* pBlock, CGeoImgBlock* pScratch) const
    {
        const long rows = std::min(pBlock->GetHeight(), pScratch->GetHeight());
        const long cols = std::min(pBlock->GetWidth(), pScratch->GetWidth());
        const long bands = m_coding.nBands;
        if (pBlock->GetRowLength() < cols * bands)
            return false;
        for (long y = 0; y < rows; ++y) {
            const BYTE* from = pBlock->GetData() + y * pBlock->GetRowLength() + m_coding.nBand;
            BYTE* to = pScratch->GetData() + y * pScratch->GetRowLength();
            for (long x = 0; x < cols; ++x)
                to[x] = from[x * bands];
        }
        pScratch->SetValidSize(pBlock->GetValidWidth(), pBlock->GetValidHeight());
        return true;
    }

    QitOut& m_out;
    BlockCoding m_coding;
    std::vector<std::vector<unsigned char>> m_encoded;  // per block column
    std::vector<int> m_lengths;                         // per block column
    std::vector<std::unique_ptr<CGeoImgBlock>> m_scratch;
};

CDatasetRaster* PyramidLevel(CDatasetRaster* p, int i)
{
    return dynamic_cast<CDatasetRaster*>(p->GetPyramidDatasets()->GetAt(i));
}

// The number of levels written: the dataset and its pyramid levels, at most
// as many as the level table holds.
int LevelCount(CDatasetRaster* p)
{
    return static_cast<int>(std::min<long>(1L + p->GetPyramidDatasets()->GetSize(), kMaxLevels));
}

// Writes the header and (with palette bytes) the palette; the file stands
// at level 0 afterwards.
bool WriteFront(QitOut& out, const HeaderFacts& facts, const CElemColorTable& table)
{
    unsigned char header[kHeaderBytes];
    BuildHeader(facts, header);
    if (!out.Write(header, sizeof(header)) || !out.Zeros(kDataOffset - kTableOffset))
        return false;
    if (facts.nPaletteBytes > 0) {
        std::vector<unsigned char> palette(static_cast<size_t>(facts.nPaletteBytes), 0);
        const int n = std::min<int>(table.GetCount(), static_cast<int>(facts.nPaletteBytes / 4));
        for (int i = 0; i < n; ++i) {
            const PALETTEENTRY e = table.GetAt(i);
            unsigned char* p = &palette[static_cast<size_t>(i) * 4];
            p[0] = e.peRed;
            p[1] = e.peGreen;
            p[2] = e.peBlue;
            p[3] = e.peFlags;
        }
        if (!out.Write(palette.data(), palette.size()))
            return false;
    }
    return true;
}

bool WriteTable(QitOut& out, const std::vector<uint64_t>& offsets)
{
    std::vector<unsigned char> table(offsets.size() * 8);
    for (size_t i = 0; i < offsets.size(); ++i)
        Put64(&table[i * 8], static_cast<int64_t>(offsets[i]));
    return out.WriteAt(kTableOffset, table.data(), table.size());
}

// Writes every level; 1 done, 0 failed or cancelled (the caller removes
// the file).
int WriteLevels(QitOut& out, CDatasetRaster* pDataset, const BlockCoding& coding, int nLevels,
                const std::function<bool(long, long)>& level0Row, const std::function<void(long, long)>& levelRow)
{
    LevelWriter writer(out, coding);
    std::vector<uint64_t> offsets;
    offsets.push_back(out.Pos());
    if (writer.Write(pDataset, level0Row) != LevelResult::Done)
        return 0;
    for (int i = 1; i < nLevels; ++i) {
        CDatasetRaster* level = PyramidLevel(pDataset, i - 1);
        if (!level)
            return 0;
        offsets.push_back(out.Pos());
        level->Open();
        const LevelResult result = writer.Write(level, [&](long r, long n) {
            levelRow(r, n);
            return true;
        });
        level->Close();
        if (result != LevelResult::Done)
            return 0;
    }
    return WriteTable(out, offsets) ? 1 : 0;
}

void PostPluginError(int nLine) { TvGetErrorMsgObj()->SetMessage(13212, nLine, CString(kUnit)); }

}  // namespace

int CDatasetRaster::ExportQIT(const CString& strFile, int bShowProgress)
{
    if (!m_pDataSource)
        return 0;
    if (m_pDataSource->GetEngineType() == CTvDataSourceStorage::ekImagePlugin) {
        PostPluginError(__LINE__);
        return 0;
    }
    const ImgPixelFormat format = GetPixelFormat();
    const int encoding = FileEncoding(format, GetEncType());
    if (encoding < 0 || strFile.IsEmpty())
        return 0;

    HeaderFacts facts;
    facts.nEncoding = encoding;
    facts.nFormat = format;
    facts.nBlockSize = GetBlockSize();
    facts.nBlockBytes = m_imgHeader.GetBlockBytes();
    facts.nNoValue = m_nNoValue;
    facts.nLevels = LevelCount(this);
    facts.nUnit = m_pDataSource->GetCoordinateUnit();
    facts.nWidth = Width();
    facts.nHeight = Height();
    facts.rcGeoRef = GetGeoReference();
    facts.nPaletteBytes = m_colorTable.IsEmpty() ? 0 : 4L * CTvImgToolkit::PaletteSize(format);

    // Both names are found before anything is written: neither may be a
    // file an open data source of the program uses, nor anything but a
    // regular file.
    const CString strSide = CTvToolkit::ChangeExtName(strFile, "Xml");
    QitOut out;
    tv::FileReplacement side;
    if (!side.Find(tv::FileSystemPath(strSide), false))
        return RefuseFile(strSide, side);
    if (!out.Create(strFile))
        return RefuseFile(strFile, out.File());

    std::unique_ptr<CTvDlgProgressEx, DialogCloser> dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgressEx(nullptr));
        if (dlg->Create(1) == 1) {
            dlg->SetTitleMessage(13222);
            dlg->SetProgressPos(0);
            dlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
        } else {
            dlg.reset();
        }
    }
    // Position and text after a block row; the full-resolution level can be
    // cancelled.
    auto report = [&](long r, long rows) {
        if (!dlg)
            return;
        dlg->SetProgressPos(MulDiv(100, static_cast<int>(r), static_cast<int>(rows)));
        CString text;
        text.Format(13114, static_cast<int>(r), static_cast<int>(rows));
        dlg->SetMessage(text);
        dlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    };
    auto level0 = [&](long r, long rows) {
        if (dlg && dlg->IsCanceled())
            return false;
        report(r, rows);
        return true;
    };

    BlockCoding coding{format, encoding};
    const bool written = WriteFront(out, facts, m_colorTable) &&
                         WriteLevels(out, this, coding, facts.nLevels, level0, report) == 1;
    dlg.reset();
    const bool closed = out.Close();
    if (!written)
        return 0;  // (the new file goes with out)
    if (!closed)
        return RefuseFile(strFile, out.File(), errno);

    // The side file: the data source's coordinate system.
    CTvPJCoordSys cs;
    m_pDataSource->GetProjection(cs);
    CMarkup xml;
    xml.SetDoc(CTvXmlToolkit::GetXmlHeader(CTvToolkit::GetCharset()));
    if (!xml.AddElem("TalvorenProjection") || !xml.AddAttrib("xmlns:tvl", kNamespace) ||
        !xml.AddAttrib("tvl:Version", "20050301") || !xml.IntoElem() || !xml.AddSubDoc(cs.ToXML(20050301)))
        return 0;
    xml.OutOfElem();
    if (!WriteSide(side, xml.GetDoc()))
        return RefuseFile(strSide, side, side.Why().empty() ? errno : 0);
    // Both in place, or neither: the side file first, and back again where
    // the file cannot follow it (so that not even a kill between the two
    // leaves a new file beside the old side file).
    if (!side.Put())
        return RefuseFile(strSide, side);
    if (!out.File().Put()) {
        side.Undo();
        return RefuseFile(strFile, out.File());
    }
    out.File().Finish();
    side.Finish();
    return 1;
}

int CDatasetRaster::ExportSingleBandToQIT(const CString& strFile, int nBand, int bShowProgress)
{
    if (!IsOpen())
        Open();
    if (!IsOpen() || !m_pDataSource)
        return 0;
    if (m_pDataSource->GetEngineType() == CTvDataSourceStorage::ekImagePlugin) {
        PostPluginError(__LINE__);
        return 0;
    }
    const ImgPixelFormat format = GetPixelFormat();
    const int bands = format == ipf24Bit ? 3 : format == ipf32Bit ? 4 : 0;
    if (bands == 0 || nBand < 0 || nBand >= bands || strFile.IsEmpty())
        return 0;

    HeaderFacts facts;
    facts.nEncoding = CElemDataEnc::encJpeg;
    facts.nFormat = ipf8Bit;
    facts.nBlockSize = GetBlockSize();
    facts.nBlockBytes = m_imgHeader.GetBlockBytes() / bands;
    facts.nNoValue = m_nNoValue;
    facts.nLevels = LevelCount(this);
    facts.nUnit = m_pDataSource->GetCoordinateUnit();
    facts.nWidth = Width();
    facts.nHeight = Height();
    facts.rcGeoRef = GetGeoReference();
    facts.nPaletteBytes = 0;

    // The name is found before anything is written: not a file an open data
    // source of the program uses, nor anything but a regular file.
    QitOut out;
    if (!out.Create(strFile))
        return RefuseFile(strFile, out.File());

    std::unique_ptr<CTvDlgProgress, DialogCloser> dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgress(nullptr));
        if (dlg->Create(1) == 1) {
            dlg->SetTitleMessage(13222);
            dlg->SetProgressPos(0);
        } else {
            dlg.reset();
        }
    }
    // Position and "(row/rows)" in the text after a block row; pyramid
    // levels put a blank after the count.
    auto report = [&](long r, long rows, bool bPyramid) {
        if (!dlg)
            return;
        dlg->SetProgressPos(MulDiv(100, static_cast<int>(r), static_cast<int>(rows)));
        CString count;
        count.Format("(%ld/%ld)", r, rows);
        if (bPyramid)
            count += " ";
        dlg->FormatMessageA(13185, count);
    };

    BlockCoding coding{ipf8Bit, CElemDataEnc::encJpeg, nBand, bands};
    const bool written = WriteFront(out, facts, m_colorTable) &&
                         WriteLevels(
                             out, this, coding, facts.nLevels,
                             [&](long r, long n) {
                                 report(r, n, false);
                                 return true;
                             },
                             [&](long r, long n) { report(r, n, true); }) == 1;
    dlg.reset();
    const bool closed = out.Close();
    if (!written)
        return 0;  // (the new file goes with out)
    if (!closed)
        return RefuseFile(strFile, out.File(), errno);
    if (!out.File().Put())
        return RefuseFile(strFile, out.File());
    out.File().Finish();
    return 1;
}
