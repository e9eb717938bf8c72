// The reference engine's copy operations: the duplicate of a raster dataset
// inside one data source, and the text transfer of records (Export2Txt of a
// recordset, ImportFromTxt of a dataset) that the bulk copy between data
// sources uses.
//
// Transfer text format (the engine's own; one record per line):
//   line 1   "TvText" and the format version (1 or 2)
//   line 2   the field names, each followed by the separator
//   records  the geometry's stored form in hex (empty without a geometry),
//            then for each field the separator and its value:
//              ""          empty or null
//              "i<n>"      an integer
//              "r<x>"      a real number (17 significant digits)
//              "t<x>"      a date (OLE date number)
//              "s<hex>"    a text, its bytes in hex
//              "b<hex>"    bytes
// Texts and bytes are written in hex, so the separator can never appear in a
// value and a value never spans lines.
#include "engines/sqlite/TvSqliteDataSource.h"
#include "engines/sqlite/TvSqliteDatasetRaster.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "engines/sqlite/TvSqliteRecordset.h"
#include "engines/sqlite/TvSqliteUtil.h"

#include "afx/DataSourceFiles.h"
#include "afx/TextUtf8.h"
#include "afx/OleDateTime.h"
#include "datamodel/TvFieldInfo.h"
#include "tvbase/TvDataSourceFiles.h"
#include "tvbase/TvErrorMsg.h"
#include "tvgeom/ElemGeometry.h"
#include "tvgeom/ElementManager.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using tv::sqlite::SourceInternals;
using tv::sqlite::Statement;

namespace {

// A buffered stream over a descriptor, closed when the stream is closed or
// destroyed.
class CheckedFileBuf : public std::streambuf {
public:
    // One 64 KiB buffer serves as get area or put area, so a stream must be used in one direction.
    // No area is set up here: the first read goes to underflow and the first write to overflow.
    explicit CheckedFileBuf(int fd) : m_fd(fd), m_buf(64 << 10) {}
    ~CheckedFileBuf() override { Close(); }
    CheckedFileBuf(const CheckedFileBuf&) = delete;
    CheckedFileBuf& operator=(const CheckedFileBuf&) = delete;
    // Writes what is buffered and closes the descriptor; false when a write
    // or the close failed.
    bool Close()
    {
        // A second call, such as the destructor's after an explicit Close, does not touch the
        // descriptor and repeats the first result.
        if (m_fd < 0)
            return m_bOk;
        // Drain and close stand on the left of their && so that both run even after an earlier
        // failure; otherwise the descriptor could stay open.
        m_bOk = Drain() && m_bOk;
        m_bOk = ::close(m_fd) == 0 && m_bOk;
        m_fd = -1;
        return m_bOk;
    }

protected:
    int_type underflow() override
    {
        // Refills the get area only when it is used up, and returns the next character without
        // consuming it, as the stream buffer contract asks.
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        for (;;) {
            const ssize_t n = m_fd < 0 ? -1 : ::read(m_fd, m_buf.data(), m_buf.size());
            // A read interrupted by a signal has delivered nothing and is simply repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return traits_type::eof();
            setg(m_buf.data(), m_buf.data(), m_buf.data() + n);
            return traits_type::to_int_type(*gptr());
        }
    }
    int_type overflow(int_type c) override
    {
        // Draining first leaves the whole buffer free, so the character can be stored without a
        // further check. On the first write there is nothing to drain and the call just sets up
        // the put area.
        if (!Drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    // Writes the put area out and starts it again.
    bool Drain()
    {
        // write may accept fewer bytes than offered, so the loop goes on from where it stopped:
        // 100 bytes of which 60 are taken leave 40 for the next round. A stream that was only read
        // has a null pbase() and writes nothing.
        for (char* p = pbase(); p && p < pptr();) {
            const ssize_t n = m_fd < 0 ? -1 : ::write(m_fd, p, static_cast<size_t>(pptr() - p));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The failure is remembered, so that Close reports it even if the caller
                // overlooked the failed write.
                m_bOk = false;
                return false;
            }
            p += n;
        }
        setp(m_buf.data(), m_buf.data() + m_buf.size());
        return true;
    }

    int m_fd;
    std::vector<char> m_buf;
    bool m_bOk = true;
};

const char kHex[] = "0123456789ABCDEF";

std::string ToHex(const unsigned char* p, size_t n)
{
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // High half first: the byte 0xAF becomes "AF". FromHex relies on this order.
        s.push_back(kHex[p[i] >> 4]);
        s.push_back(kHex[p[i] & 15]);
    }
    return s;
}

// Decodes from position from to the end, which lets DecodeValue skip the type letter: "s41" with
// from 1 gives the single byte 0x41. from must not exceed the length of s. On false, out may hold
// the bytes decoded so far.
bool FromHex(const std::string& s, size_t from, std::vector<unsigned char>& out)
{
    out.clear();
    // Two digits make a byte, so an odd count means a damaged text; the check also keeps s[i + 1]
    // below inside the string.
    if ((s.size() - from) % 2)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = from; i < s.size(); i += 2) {
        const int a = nibble(s[i]), b = nibble(s[i + 1]);
        if (a < 0 || b < 0)
            return false;
        out.push_back(static_cast<unsigned char>(a * 16 + b));
    }
    return true;
}

// Gives one part more than there are separators, empty parts included: "a;b;" splits into "a", "b"
// and "". The separator must not be empty, because the search position would then stop advancing;
// both transfer methods refuse an empty one before they get here.
std::vector<std::string> Split(const std::string& line, const std::string& sep)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t next = line.find(sep, at);
        if (next == std::string::npos) {
            parts.push_back(line.substr(at));
            return parts;
        }
        parts.push_back(line.substr(at, next - at));
        at = next + sep.size();
    }
}

std::string EncodeValue(const COleVariant& v)
{
    char buf[64];
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return std::string();
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_BOOL:
    case VT_INT:
    case VT_UINT: {
        // The integer types are widened to 64 bits so that one format string and one type letter
        // cover them. The original width is not recorded, and DecodeValue hands back a 64-bit
        // value.
        COleVariant t;
        if (FAILED(VariantChangeType(&t, &v, 0, VT_I8)))
            return std::string();
        std::snprintf(buf, sizeof(buf), "i%lld", static_cast<long long>(t.llVal));
        return buf;
    }
    case VT_DATE: std::snprintf(buf, sizeof(buf), "t%.17g", v.date); return buf;
    // Currency and decimal values also travel as doubles, so digits beyond a double's precision
    // are lost. Seventeen significant digits are enough to restore a double exactly; 0.1 is
    // written as "r0.10000000000000001".
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL: {
        COleVariant t;
        if (FAILED(VariantChangeType(&t, &v, 0, VT_R8)))
            return std::string();
        std::snprintf(buf, sizeof(buf), "r%.17g", t.dblVal);
        return buf;
    }
    default: break;
    }
    CByteArray bytes;
    // Bytes are tried before text, so a value that converts to both is written with the letter b.
    if (tv::VariantToBytes(v, bytes))
        return "b" + ToHex(bytes.GetData(), static_cast<size_t>(bytes.GetSize()));
    CString text;
    if (tv::VariantToText(v, text))
        return "s" + ToHex(reinterpret_cast<const unsigned char*>(static_cast<const char*>(text)),
                           static_cast<size_t>(text.GetLength()));
    // A value with no usable conversion is written like a null one, and the export goes on.
    return std::string();
}

bool DecodeValue(const std::string& s, COleVariant& v)
{
    // Cleared first, so that an empty string yields an empty variant and a failed decode leaves no
    // old value behind.
    v = COleVariant();
    if (s.empty())
        return true;
    std::vector<unsigned char> bytes;
    switch (s[0]) {
    case 'i': v = COleVariant(std::atoll(s.c_str() + 1)); return true;
    case 'r': v = COleVariant(std::strtod(s.c_str() + 1, nullptr)); return true;
    case 't': v = COleVariant(COleDateTime(std::strtod(s.c_str() + 1, nullptr))); return true;
    case 's':
        if (!FromHex(s, 1, bytes))
            return false;
        // The length is passed explicitly because the decoded bytes carry no terminating zero.
        v = COleVariant(CString(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
        return true;
    case 'b': {
        if (!FromHex(s, 1, bytes))
            return false;
        CByteArray a;
        a.SetSize(static_cast<int>(bytes.size()));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty())
            std::memcpy(a.GetData(), bytes.data(), bytes.size());
        v = COleVariant(a);
        return true;
    }
    default: return false;
    }
}

// Null for a null dataset, a dataset without a data source, or one that belongs to another engine;
// callers test this one result.
CTvSqliteDataSource* SourceOf(CTvDataset* p)
{
    return p ? dynamic_cast<CTvSqliteDataSource*>(p->GetDataSource()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Export2Txt
// ---------------------------------------------------------------------------
int CTvSqliteRecordset::Export2Txt(CString& strFile, EXPORT_TYPE_VERSION nVersion, CRect2D& rc, double& d, long,
                                   int, CString str)
{
    // Writes the two header lines, then walks the whole recordset from its first record. The
    // arguments are checked before the file is opened, because opening truncates it: a call
    // refused here leaves an existing file as it was.
    CTvSqliteDataSource* src = SourceOf(GetDataset());
    if (!src || str.IsEmpty() || (nVersion != ExportTextV1 && nVersion != ExportTextV2) ||
        SourceInternals::TakeFailure(*src, "Export2Txt")) {
        SourceInternals::PostError(13262, __LINE__, "TvSqliteRecordset");
        return 0;
    }
    // Opened as every file written at a caller's name is (a file an open
    // data source of the program uses is not written); a refusal is logged
    // with its reason.
    const char* pszWhy = nullptr;
    const int fd = tv::OpenFileChecked(tv::FileSystemPath(strFile), O_WRONLY | O_CREAT | O_TRUNC, 0666, &pszWhy);
    if (fd < 0) {
        if (pszWhy)
            tv::LogRefusedFile(strFile, pszWhy, CString("TvSqliteRecordset"));
        SourceInternals::PostError(13262, __LINE__, "TvSqliteRecordset");
        return 0;
    }
    // The stream closes the descriptor.
    CheckedFileBuf file(fd);
    std::ostream out(&file);
    const std::string sep(static_cast<const char*>(str));
    CTvFieldInfos infos;
    GetFieldInfos(infos, 0);
    // This list fixes the column order for the header and for every record, so both loops below
    // must run over it unchanged. System fields are left out.
    std::vector<CString> names;
    for (int i = 0; i < infos.GetSize(); ++i)
        if (!infos[i].IsSystemField())
            names.push_back(infos[i].m_strName);
    // The version appears only in this line; the records are written the same way for both
    // versions.
    out << "TvText " << static_cast<int>(nVersion) << "\n";
    // The separator follows each name, the last one too, so a field ID with the separator ";"
    // gives "4944;". ImportFromTxt counts on that closing separator.
    for (const CString& n : names)
        out << ToHex(reinterpret_cast<const unsigned char*>(static_cast<const char*>(n)),
                     static_cast<size_t>(n.GetLength()))
            << sep;
    out << "\n";

    long count = 0;
    const bool geometry = HasGeometry() != 0;
    // The export moves the recordset's own cursor, which stands at the end afterwards; a caller's
    // earlier position is not restored.
    MoveFirst();
    while (!IsEOF()) {
        if (geometry) {
            CElemGeometry* pGeo = nullptr;
            if (GetGeometry(pGeo) && pGeo) {
                // The geometry from GetGeometry belongs to this loop and is freed at the end of
                // each round.
                std::unique_ptr<CElemGeometry> owned(pGeo);
                std::vector<unsigned char> blob(static_cast<size_t>(pGeo->GetSize()));
                if (!blob.empty() && pGeo->GetData(blob.data(), static_cast<long>(blob.size())))
                    out << ToHex(blob.data(), blob.size());
                const CRect2D b = pGeo->GetBounds();
                if (count == 0 && rc.IsRectNull())
                    rc = b;
                else
                    rc.UnionRect(rc, b, FALSE);
            }
        }
        for (const CString& n : names) {
            COleVariant v;
            GetFieldValue(n, v);
            // The separator comes before the value, so it also marks the end of an empty geometry
            // column. Without a geometry, the integer 7 and a null field give ";i7;", which splits
            // into three parts for two fields.
            out << sep << EncodeValue(v);
        }
        out << "\n";
        ++count;
        MoveNext();
    }
    out.flush();
    // Success depends on Close, since a write error may show up only when the last buffer is
    // written or the descriptor is closed. On failure the partly written file is left in place.
    if (!out || !file.Close()) {
        SourceInternals::PostError(13262, __LINE__, "TvSqliteRecordset");
        return 0;
    }
    // Hands the number of records written back to the caller; d is not changed on the failure
    // paths.
    d = static_cast<double>(count);
    return 1;
}

// ---------------------------------------------------------------------------
// ImportFromTxt
// ---------------------------------------------------------------------------
int CTvSqliteDatasetVector::ImportFromTxt(CString strFile, CRect2D&, double, CString s)
{
    // Reads the two header lines, matches the file's fields with the dataset's by name, and adds
    // one record per line through a recordset. Import stops at the first bad line.
    CTvSqliteDataSource* src = GetSqliteSource();
    const char* const unit = "TvSqliteDatasetVector";
    if (!src || s.IsEmpty() || SourceInternals::TakeFailure(*src, "ImportFromTxt")) {
        SourceInternals::PostError(13262, __LINE__, unit);
        return 0;
    }
    const int fd = tv::OpenFileChecked(tv::FileSystemPath(strFile), O_RDONLY);
    if (fd < 0) {
        SourceInternals::PostError(13262, __LINE__, unit);
        return 0;
    }
    // The stream closes the descriptor.
    CheckedFileBuf file(fd);
    std::istream in(&file);
    std::string line;
    // Compares the first seven characters only. The version number after them is not read; a
    // shorter line fails the comparison.
    if (!std::getline(in, line) || line.compare(0, 7, "TvText ") != 0) {
        SourceInternals::PostError(13262, __LINE__, unit);
        return 0;
    }
    const std::string sep(static_cast<const char*>(s));
    if (!std::getline(in, line)) {
        SourceInternals::PostError(13262, __LINE__, unit);
        return 0;
    }
    // The fields the file names that this dataset has as user fields.
    std::vector<std::string> header = Split(line, sep);
    std::vector<CString> names;
    std::vector<bool> take;
    // Stops before the last part, which is the empty rest after the closing separator: "4944;4E;"
    // has three parts but two names.
    for (size_t i = 0; i + 1 < header.size(); ++i) {
        std::vector<unsigned char> b;
        if (!FromHex(header[i], 0, b)) {
            SourceInternals::PostError(13262, __LINE__, unit);
            return 0;
        }
        CString name(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
        const int k = FindField(name);
        // Fields this dataset lacks, and system fields, stay in the list with take set to false.
        // Dropping them would shift the values of every later column.
        names.push_back(name);
        take.push_back(k >= 0 && !m_fields[k].IsSystemField());
    }
    if (!IsOpen())
        Open();
    CTvQueryDef def;
    // A condition no record meets: the recordset starts empty and serves for adding, so existing
    // records are not loaded.
    def.m_strFilter = "1<0";
    def.m_lOptions = HasGeometry() ? (CTvQueryDef::QueryOptionGeometry | CTvQueryDef::QueryOptionAttributes)
                                   : CTvQueryDef::QueryOptionAttributes;
    CTvRecordset* rs = Query(def);
    if (!rs)
        return 0;
    int ok = 1;
    while (ok && std::getline(in, line)) {
        if (line.empty())
            continue;
        const std::vector<std::string> parts = Split(line, sep);
        // One geometry column plus one part per name. This also keeps the index i + 1 in range in
        // the field loop below.
        if (parts.size() != names.size() + 1) {
            ok = 0;
            break;
        }
        std::unique_ptr<CElemGeometry> geo;
        if (!parts[0].empty()) {
            std::vector<unsigned char> blob;
            // The hex must decode before geo is set; the comma expression then stores the created
            // geometry and tests it, so a null result counts as a bad line.
            if (!FromHex(parts[0], 0, blob) ||
                !(geo.reset(CElementManager::CreateGeometryFromData(blob.data(), static_cast<long>(blob.size()))),
                  geo)) {
                ok = 0;
                break;
            }
        }
        // geo keeps ownership, since AddNew gets just the raw pointer; the geometry is freed when
        // this round ends. A negative answer means that no record was begun.
        if (rs->AddNew(geo.get(), 0) < 0) {
            ok = 0;
            break;
        }
        for (size_t i = 0; i < names.size() && ok; ++i) {
            // An empty part stands for a null value, so the field is left as AddNew set it up.
            if (!take[i] || parts[i + 1].empty())
                continue;
            COleVariant v;
            if (!DecodeValue(parts[i + 1], v))
                ok = 0;
            else
                rs->SetFieldValue(names[i], v);
        }
        if (ok && !rs->Update())
            ok = 0;
    }
    // The breaks above lead here too, so the recordset is released on success and on failure.
    ReleaseRecordset(rs);
    if (!ok)
        SourceInternals::PostError(13262, __LINE__, unit);
    return ok;
}

// ---------------------------------------------------------------------------
// Raster duplicate
// ---------------------------------------------------------------------------
CTvDataset* CTvSqliteDataSource::DuplicateRaster(CTvSqliteDatasetRaster* src, const CString& strName,
                                                 CElemDataEnc::encType nEncType)
{
    const char* const unit = "TvSqliteDataSource";
    if (!src->IsOpen() && !src->Open())
        return nullptr;
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    src->GetPalette(palette);
    const int srcEnc = src->GetEncType();
    // An nEncType of -1 keeps the source's encoding, which also selects the quicker row copy
    // below.
    const int enc = nEncType == -1 ? srcEnc : static_cast<int>(nEncType);
    CDatasetRaster* made = CreateDatasetRaster(
        strName, src->GetType(), palette, src->GetPixelFormat(), static_cast<long>(src->Width()),
        static_cast<long>(src->Height()), src->GetBlockSize(), static_cast<unsigned long>(src->GetOptions()) & ~4ul,
        static_cast<CElemDataEnc::encType>(enc));
    // CreateDatasetRaster answers with the general raster type, but the members copied below need
    // this engine's class. A failed creation ends here as well.
    auto* dup = dynamic_cast<CTvSqliteDatasetRaster*>(made);
    if (!dup)
        return nullptr;
    // Copies the state that the creation call takes no arguments for. It has to be in place before
    // SaveInfo stores the duplicate's description at the end.
    dup->SetZippedFlag(src->IsZipped());
    dup->m_imgHeader = src->m_imgHeader;
    dup->m_nNoValue = src->m_nNoValue;
    dup->m_dGridTranspData = src->m_dGridTranspData;
    dup->m_dGridTolerance = src->m_dGridTolerance;
    dup->m_clipRegion = src->m_clipRegion;
    dup->m_strLinkPassword = src->m_strLinkPassword;
    dup->m_gridColorset = src->m_gridColorset;
    dup->SetDescription(src->GetDescription());
    dup->GetDatasetInfo()->SetMinZ(src->GetDatasetInfo()->GetMinZ());
    dup->GetDatasetInfo()->SetMaxZ(src->GetDatasetInfo()->GetMaxZ());
    dup->PrepareGeoRefrence();

    // Blocks still in the source's cache are written first, so that the
    // copy sees every change.
    src->ReleaseAllBlock();
    bool ok = true;
    if (enc == srcEnc) {
        // The stored bytes are valid as they are: copy the rows.
        Statement st(m_db, "INSERT INTO TvRasterBlocks (DatasetID, Level, BlockRow, BlockCol, Data) "
                           "SELECT ?1, 0, BlockRow, BlockCol, Data FROM TvRasterBlocks "
                           "WHERE DatasetID = ?2 AND Level = 0");
        // Parameter 1 is the duplicate's ID, written into each new row; parameter 2 is the
        // source's ID, which selects the rows. Swapping them would copy in the wrong direction.
        st.BindInt(1, dup->GetID());
        st.BindInt(2, src->GetID());
        // The rows reach the table without passing through the duplicate's cache, so its stored
        // blocks are counted afterwards; a failed statement skips the count.
        ok = st.Ok() && st.Run() && dup->CountStoredBlocks();
        if (!ok)
            PostError(13262, __LINE__, unit);
    } else {
        // Another encoding: every block through both caches.
        for (long r = 0; ok && r < src->GetRowBlocks(); ++r) {
            for (long c = 0; ok && c < src->GetColBlocks(); ++c) {
                CGeoImgBlock* from = nullptr;
                CGeoImgBlock* to = nullptr;
                if (!src->GetBlockAt(r, c, from) || !dup->GetBlockAt(r, c, to) || !from || !to) {
                    ok = false;
                    break;
                }
                // The smaller of the two sizes is copied, so neither buffer is overrun: blocks of
                // 4096 and 1024 bytes copy 1024.
                std::memcpy(to->GetData(), from->GetData(),
                            static_cast<size_t>(std::min(from->GetDataSize(), to->GetDataSize())));
                // The block was filled through its raw pointer, so it has to be marked as changed
                // for the release below to write it.
                to->SetModifiedFlag(TRUE);
            }
            // Releasing after every row of blocks keeps the memory needed to about one row per
            // raster, however tall the image is.
            src->ReleaseAllBlock();
            dup->ReleaseAllBlock();
        }
    }
    dup->SetModifiedFlag(1);
    // SaveInfo runs only after a complete copy. Otherwise the half-filled duplicate is deleted by
    // name, so the name does not stay taken, and dup must not be used after that.
    if (!ok || !dup->SaveInfo()) {
        src->ReleaseAllBlock();
        DeleteDataset(strName);
        return nullptr;
    }
    return dup;
}

// ---------------------------------------------------------------------------
// Tile companions
// ---------------------------------------------------------------------------
void CTvSqliteDataSource::AttachTileCompanion(CTvSqliteDatasetVector* p, bool bCreate)
{
    // The companion is itself a tabular dataset, so this test also keeps a companion from getting
    // one of its own.
    if (!p || p->GetType() == CElemDatasetInfo::Tabular)
        return;
    // A dataset named Roads is paired with Roads_Tile; the name is the link by which an existing
    // companion is found again.
    const CString name = p->GetName() + "_Tile";
    auto* companion = dynamic_cast<CTvSqliteDatasetVector*>(GetDataset(name));
    if (!companion && bCreate)
        companion = dynamic_cast<CTvSqliteDatasetVector*>(
            CreateDatasetVector(name, CElemDatasetInfo::Tabular, 0, CRect2D()));
    // A dataset that happens to have this name but is not tabular is left alone and not linked.
    if (!companion || companion->GetType() != CElemDatasetInfo::Tabular)
        return;
    p->SetNextDataset(companion);
    // The field is added just once, so calling this again with bCreate set does not create a
    // second one.
    if (bCreate && p->FindField("TvLibTileID") < 0) {
        CTvFieldInfo field;
        field.m_strName = "TvLibTileID";
        field.m_nType = dbLong;
        p->CreateField(field);
    }
}

int CTvSqliteDatasetVector::UnRegisterOption(unsigned long nOption)
{
    // While a companion is linked, its flag is taken out of the request and stays registered; the
    // other bits pass through. A request for that flag alone reaches the base class as 0.
    if (m_pNextDataset)
        nOption &= ~CTvSqliteDataSource::kTileCompanionFlag;
    return CDatasetVector::UnRegisterOption(nOption);
}
