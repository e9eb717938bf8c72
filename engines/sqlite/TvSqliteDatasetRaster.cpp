/*
 * Keeps raster datasets in a SQLite file: a catalogue row in TvDatasets, a level row per
 * resolution in TvRasterLevels and encoded cell blocks in TvRasterBlocks. Level 0 is the full
 * raster and levels from 1 up are its pyramid, held as child objects of the same class. LoadBlock
 * and SaveBlock move single blocks between the cache and the store, while SaveInfo writes the
 * descriptive rows. The data source's functions at the end create, load, flush, reload and delete
 * whole datasets. Once rows are deleted or a load has failed, the dropped flag must be set before
 * an object is destroyed, because destruction writes pending changes back.
 */
#include "engines/sqlite/TvSqliteDatasetRaster.h"

#include "engines/sqlite/TvSqliteDataSource.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "engines/sqlite/TvSqliteUtil.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <memory>

using tv::sqlite::Exec;
using tv::sqlite::Savepoint;
using tv::sqlite::SourceInternals;
using tv::sqlite::Statement;

IMPLEMENT_DYNAMIC(CTvSqliteDatasetRaster, CDatasetRaster)

namespace {

const char* const kUnit = "TvSqliteDatasetRaster";

// The default argument is evaluated at the call, so the posted operation is the name of the
// function that calls PostError.
void PostError(UINT nId, int nLine, const char* pszOperation = __builtin_FUNCTION()) { SourceInternals::PostError(nId, nLine, kUnit, pszOperation); }

// Every statement is IF NOT EXISTS, so the script can run again on a file that has the tables.
// LinkKind is NOT NULL with a default because WriteLevelRow inserts a row without naming it and
// fills it afterwards. The primary keys allow one row per dataset and level, and one per block
// position.
const char* const kRasterTables =
    "CREATE TABLE IF NOT EXISTS TvRasterLevels ("
    " DatasetID INTEGER NOT NULL, Level INTEGER NOT NULL, PixelFormat INTEGER, Width INTEGER, Height INTEGER,"
    " BlockSize INTEGER, RowBlocks INTEGER, ColBlocks INTEGER, RowBytes INTEGER, BlockBytes INTEGER,"
    " GeoLeft REAL, GeoTop REAL, GeoRight REAL, GeoBottom REAL, BackColor INTEGER, Extra0 INTEGER,"
    " Extra1 INTEGER, Extra2 INTEGER, Extra3 INTEGER, LinkFile TEXT, NoValue INTEGER, TranspData REAL,"
    " Tolerance REAL, Palette BLOB, ClipRegion BLOB, MinZ REAL, MaxZ REAL, ExtremumValid INTEGER,"
    " Options INTEGER, EncType INTEGER, Zipped INTEGER, LinkKind INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (DatasetID, Level));"
    "CREATE TABLE IF NOT EXISTS TvRasterBlocks ("
    " DatasetID INTEGER NOT NULL, Level INTEGER NOT NULL, BlockRow INTEGER NOT NULL, BlockCol INTEGER NOT NULL,"
    " Data BLOB NOT NULL, PRIMARY KEY (DatasetID, Level, BlockRow, BlockCol));";

// Guards both directions: a type asked for at creation and a type read back from TvDatasets. A
// catalogue row of another type makes LoadFromStore fail.
bool IsRasterType(int nType)
{
    return nType == CElemDatasetInfo::Image || nType == CElemDatasetInfo::MrSID || nType == CElemDatasetInfo::Grid ||
           nType == CElemDatasetInfo::DEM || nType == CElemDatasetInfo::ECW;
}

// Accepts 0 and the range 7 to 12, so 6 and 13 are refused. It is checked when a dataset is
// created, not when one is loaded.
bool IsKnownEncoding(int nEnc) { return nEnc == 0 || (nEnc >= 7 && nEnc <= 12); }

// A stored cell format is one of the library's formats; anything else marks
// a damaged row (and must not be taken as the enumeration at all).
bool IsKnownPixelFormat(int64_t n)
{
    switch (n) {
    case ipf1Bit: case ipf4Bit: case ipf8Bit: case ipf16Bit: case ipf24Bit: case ipf32Bit: case ipf64Bit:
    case ipfLong: case ipfFloat: case ipfDouble:
        return true;
    default:
        return false;
    }
}

// The records of loads, saves and hints keep their first entries only, so
// that a long-running process does not grow them without end.
const size_t kRecordLimit = 65536;

// Entries past the limit are dropped silently while the plain counters go on. After 70000 loads
// m_nLoads is 70000 but m_aLoaded holds 65536 indexes, so the two must not be taken as equal.
template <class T>
void Record(std::vector<T>& v, const T& item)
{
    if (v.size() < kRecordLimit)
        v.push_back(item);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
CTvSqliteDatasetRaster::CTvSqliteDatasetRaster(CTvSqliteDataSource* pSource, long nID, long nLevel)
    : m_nLevel(nLevel)
{
    m_pDataSource = pSource;
    SetID(nID);
}

CTvSqliteDatasetRaster::~CTvSqliteDatasetRaster()
{
    // Closing has to happen here: once this destructor has finished, virtual calls no longer reach
    // this class's SaveBlock and SaveInfo. The data source must therefore still exist, unless the
    // pointer to it is null.
    Close();
    // The levels go with the dataset; each saves its own blocks.
    m_pyramidDatasets.ReleaseAll();
}

// The cast is unchecked and relies on the constructor having set the source. The result may be
// null, so callers test it or run after a check such as CanWrite.
CTvSqliteDataSource* CTvSqliteDatasetRaster::GetSqliteSource() const
{
    return static_cast<CTvSqliteDataSource*>(m_pDataSource);
}

bool CTvSqliteDatasetRaster::EnsureTables(CTvSqliteDataSource* pSource)
{
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a missing column has to be
    // looked for and added separately. The result is true only when the tables and the column are
    // both there.
    sqlite3* db = SourceInternals::GetDb(*pSource);
    if (!db || !Exec(db, kRasterTables))
        return false;
    // Files written before the link kind was stored get its column.
    return HasLinkKindColumn(db) || Exec(db, "ALTER TABLE TvRasterLevels ADD COLUMN LinkKind INTEGER NOT NULL DEFAULT 0");
}

bool CTvSqliteDatasetRaster::HasLinkKindColumn(sqlite3* db)
{
    // Asking the schema avoids preparing a statement that names a missing column, which would
    // fail. A query that cannot run also counts as no column; the ALTER TABLE in EnsureTables then
    // fails if the column does exist, and the error is reported rather than hidden.
    Statement st(db, "SELECT COUNT(*) FROM pragma_table_info('TvRasterLevels') WHERE name = 'LinkKind'");
    return st.Ok() && st.Step() == SQLITE_ROW && st.ColumnInt(0) > 0;
}

// Emptying the lists also gives Record room for new entries after the limit was reached.
void CTvSqliteDatasetRaster::ClearCounts()
{
    m_nLoads = m_nSaves = 0;
    m_aLoaded.clear();
    m_aSaved.clear();
    m_aHints.clear();
}

// The silent counterpart of CanWrite: Close uses it to choose between saving and discarding, where
// being unable to write is no error.
int CTvSqliteDatasetRaster::CanUpdate()
{
    CTvSqliteDataSource* src = GetSqliteSource();
    return (src && SourceInternals::GetDb(*src) && !src->IsReadOnly() && !m_bDropped) ? 1 : 0;
}

// Tests the same conditions as CanUpdate but posts an error that tells an unusable dataset (13202)
// from a read-only source (13117). The line number is the caller's, so the error points at the
// refused operation.
bool CTvSqliteDatasetRaster::CanWrite(int nLine)
{
    CTvSqliteDataSource* src = GetSqliteSource();
    if (!src || !SourceInternals::GetDb(*src) || m_bDropped) {
        PostError(13202, nLine);
        return false;
    }
    if (src->IsReadOnly()) {
        PostError(13117, nLine);
        return false;
    }
    return true;
}

// Empties the cache instead of writing it back, so changed cells are lost on purpose. The byte
// count goes to 0 with it because LoadBlock adds to it for each block it brings in. The call
// recurses into the pyramid levels.
void CTvSqliteDatasetRaster::DiscardBlocks()
{
    m_blocks.DeleteAll();
    m_nMemoryUsed = 0;
    for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i)
        if (auto* p = dynamic_cast<CTvSqliteDatasetRaster*>(m_pyramidDatasets.GetAt(i)))
            p->DiscardBlocks();
}

// The flag makes CanUpdate, CanWrite, Open and LoadBlock refuse. Its main effect comes at
// destruction, where Close then discards the blocks instead of writing them to rows that no longer
// exist. Levels share the dataset's rows, so they are marked too.
void CTvSqliteDatasetRaster::MarkDropped()
{
    m_bDropped = true;
    for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i)
        if (auto* p = dynamic_cast<CTvSqliteDatasetRaster*>(m_pyramidDatasets.GetAt(i)))
            p->MarkDropped();
}

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------
bool CTvSqliteDatasetRaster::WriteLevelRow(bool bInsert)
{
    // The source is dereferenced without a test, so callers must have made sure of an open
    // database first.
    sqlite3* db = SourceInternals::GetDb(*GetSqliteSource());
    // Both statements number their 31 parameters alike, so one sequence of binds serves either. A
    // parameter added or moved in one text must be changed in the other and in the binds below.
    Statement st(db, bInsert ? "INSERT INTO TvRasterLevels (PixelFormat, Width, Height, BlockSize, RowBlocks, "
                               "ColBlocks, RowBytes, BlockBytes, GeoLeft, GeoTop, GeoRight, GeoBottom, BackColor, "
                               "Extra0, Extra1, Extra2, Extra3, LinkFile, NoValue, TranspData, Tolerance, Palette, "
                               "ClipRegion, MinZ, MaxZ, ExtremumValid, Options, EncType, Zipped, DatasetID, Level) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                               "?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31)"
                             : "UPDATE TvRasterLevels SET PixelFormat = ?1, Width = ?2, Height = ?3, BlockSize = ?4, "
                               "RowBlocks = ?5, ColBlocks = ?6, RowBytes = ?7, BlockBytes = ?8, GeoLeft = ?9, "
                               "GeoTop = ?10, GeoRight = ?11, GeoBottom = ?12, BackColor = ?13, Extra0 = ?14, "
                               "Extra1 = ?15, Extra2 = ?16, Extra3 = ?17, LinkFile = ?18, NoValue = ?19, "
                               "TranspData = ?20, Tolerance = ?21, Palette = ?22, ClipRegion = ?23, MinZ = ?24, "
                               "MaxZ = ?25, ExtremumValid = ?26, Options = ?27, EncType = ?28, Zipped = ?29 "
                               "WHERE DatasetID = ?30 AND Level = ?31");
    if (!st.Ok())
        return false;
    const CElemImgHeader& h = m_imgHeader;
    const CRect2D g = h.GetGeoReference();
    st.BindInt(1, h.GetPixelFormat());
    st.BindInt(2, static_cast<int64_t>(h.GetWidth()));
    st.BindInt(3, static_cast<int64_t>(h.GetHeight()));
    st.BindInt(4, h.GetBlockSize());
    st.BindInt(5, h.GetRowBlocks());
    st.BindInt(6, h.GetColBlocks());
    st.BindInt(7, h.GetRowBytes());
    st.BindInt(8, h.GetBlockBytes());
    st.BindDouble(9, g.left);
    st.BindDouble(10, g.top);
    st.BindDouble(11, g.right);
    st.BindDouble(12, g.bottom);
    st.BindInt(13, h.GetBackColor());
    // The four extra words fill parameters 14 to 17.
    for (int i = 0; i < 4; ++i)
        st.BindInt(14 + i, h.GetExtraWord(i));
    st.BindText(18, h.GetLinkFileName());
    st.BindInt(19, m_nNoValue);
    st.BindDouble(20, m_dGridTranspData);
    st.BindDouble(21, m_dGridTolerance);
    const int count = m_colorTable.GetCount();
    // An empty palette is stored as NULL. LoadLevelRow takes anything but a blob as no palette, so
    // the empty table survives a round trip.
    if (count > 0)
        st.BindBlob(22, m_colorTable.GetData(), static_cast<size_t>(count) * sizeof(PALETTEENTRY));
    else
        st.BindNull(22);
    if (m_clipRegion.IsEmpty()) {
        st.BindNull(23);
    } else {
        // The region is written out into a buffer of the size it reports. If that fails, the
        // method returns before the statement has run, so the row is left unchanged.
        std::vector<BYTE> clip(static_cast<size_t>(m_clipRegion.GetSize()));
        if (!m_clipRegion.GetData(clip.data(), static_cast<long>(clip.size())))
            return false;
        st.BindBlob(23, clip.data(), clip.size());
    }
    st.BindDouble(24, m_info.GetMinZ());
    st.BindDouble(25, m_info.GetMaxZ());
    st.BindInt(26, m_info.IsValidExtremum());
    st.BindInt(27, static_cast<int64_t>(m_info.GetOptions()));
    st.BindInt(28, m_info.GetEncType());
    st.BindInt(29, m_info.IsZipped());
    st.BindInt(30, GetID());
    st.BindInt(31, m_nLevel);
    // An UPDATE that matches no row still succeeds in SQLite, so the change count is what shows
    // that the level row was really there.
    if (!st.Run() || sqlite3_changes(db) != 1)
        return false;
    // The link kind has a column of its own, which files written before it
    // was stored get when the first raster row is written again.
    if (!HasLinkKindColumn(db) && !EnsureTables(GetSqliteSource()))
        return false;
    // LinkKind is written by a statement of its own because the main one has to prepare against a
    // table that still lacks the column. The row exists by now, whether it was inserted or
    // updated.
    Statement kind(db, "UPDATE TvRasterLevels SET LinkKind = ?1 WHERE DatasetID = ?2 AND Level = ?3");
    if (!kind.Ok())
        return false;
    kind.BindInt(1, h.GetLinkKind());
    kind.BindInt(2, GetID());
    kind.BindInt(3, m_nLevel);
    return kind.Run() && sqlite3_changes(db) == 1;
}

// Updates only, so the row must already exist; CreateDatasetRaster inserts a short one first.
// Pyramid levels have no row here, and callers pass level 0 only.
bool CTvSqliteDatasetRaster::WriteCatalogueRow()
{
    sqlite3* db = SourceInternals::GetDb(*GetSqliteSource());
    Statement st(db, "UPDATE TvDatasets SET Name = ?1, Description = ?2, Type = ?3, BoundsLeft = ?4, BoundsTop = ?5, "
                     "BoundsRight = ?6, BoundsBottom = ?7, MinZ = ?8, MaxZ = ?9, ExtremumValid = ?10, "
                     "ElementCount = ?11, RecordCount = ?11, Options = ?12, Charset = ?13, EncType = ?14, "
                     "Zipped = ?15, Pyramid = ?16, DateCreated = ?17, DateUpdated = ?18 WHERE DatasetID = ?19");
    if (!st.Ok())
        return false;
    const CRect2D g = m_imgHeader.GetGeoReference();
    st.BindText(1, m_strName);
    st.BindText(2, m_strDescription);
    st.BindInt(3, static_cast<int>(m_info.GetType()));
    st.BindDouble(4, g.left);
    st.BindDouble(5, g.top);
    st.BindDouble(6, g.right);
    st.BindDouble(7, g.bottom);
    st.BindDouble(8, m_info.GetMinZ());
    st.BindDouble(9, m_info.GetMaxZ());
    st.BindInt(10, m_info.IsValidExtremum());
    // Parameter 11 fills both ElementCount and RecordCount. SaveBlock raises the number when it
    // inserts a block, and loading counts it afresh.
    st.BindInt(11, m_nStoredBlocks);
    st.BindInt(12, static_cast<int64_t>(m_info.GetOptions()));
    st.BindInt(13, m_info.GetCharset());
    st.BindInt(14, m_info.GetEncType());
    st.BindInt(15, m_info.IsZipped());
    st.BindInt(16, m_info.HasPyramid());
    // Dates are stored as the day count that DATE holds, a floating-point number, so LoadFromStore
    // can turn it back without parsing text.
    st.BindDouble(17, static_cast<double>(static_cast<DATE>(m_dtCreated)));
    st.BindDouble(18, static_cast<double>(static_cast<DATE>(m_dtUpdated)));
    st.BindInt(19, GetID());
    return st.Run() && sqlite3_changes(db) == 1;
}

// Checks the row and builds the header in a local object first. Each failure returns before this
// method has changed a member, so a damaged row does not leave a half-replaced header behind. The
// source must be open.
bool CTvSqliteDatasetRaster::LoadLevelRow()
{
    sqlite3* db = SourceInternals::GetDb(*GetSqliteSource());
    Statement st(db, "SELECT PixelFormat, Width, Height, BlockSize, GeoLeft, GeoTop, GeoRight, GeoBottom, BackColor, "
                     "Extra0, Extra1, Extra2, Extra3, LinkFile, NoValue, TranspData, Tolerance, Palette, ClipRegion, "
                     "MinZ, MaxZ, ExtremumValid, Options, EncType, Zipped, RowBlocks, ColBlocks, RowBytes, BlockBytes "
                     "FROM TvRasterLevels WHERE DatasetID = ?1 AND Level = ?2");
    if (!st.Ok())
        return false;
    st.BindInt(1, GetID());
    st.BindInt(2, m_nLevel);
    if (st.Step() != SQLITE_ROW)
        return false;
    const int64_t w = st.ColumnInt(1), h = st.ColumnInt(2), format = st.ColumnInt(0);
    CElemImgHeader header;
    // The ranges are tested on the 64-bit values before they are narrowed. Where unsigned long has
    // 32 bits, a stored width of 4294967297 would otherwise turn into 1 and pass as a tiny raster.
    if (w <= 0 || h <= 0 || w > UINT32_MAX || h > UINT32_MAX || !IsKnownPixelFormat(format) ||
        !header.Setup(static_cast<ImgPixelFormat>(format), static_cast<unsigned long>(w),
                      static_cast<unsigned long>(h), static_cast<IBSizeOption>(st.ColumnInt(3))))
        return false;
    // The block layout stored beside the block size must be the one the
    // size, format and block size give, and every stored block must lie in
    // that layout: a block size changed behind the engine's back would
    // otherwise make every read decode blocks of another size.
    if (st.ColumnInt(25) != header.GetRowBlocks() || st.ColumnInt(26) != header.GetColBlocks() ||
        st.ColumnInt(27) != header.GetRowBytes() || st.ColumnInt(28) != header.GetBlockBytes())
        return false;
    {
        // Block positions count from 0, so with 4 block rows the rows 0 to 3 pass and a stored row
        // 4 makes the load fail. A count that cannot be read fails it as well.
        Statement outside(db, "SELECT COUNT(*) FROM TvRasterBlocks WHERE DatasetID = ?1 AND Level = ?2 AND "
                              "(BlockRow < 0 OR BlockRow >= ?3 OR BlockCol < 0 OR BlockCol >= ?4)");
        outside.BindInt(1, GetID());
        outside.BindInt(2, m_nLevel);
        outside.BindInt(3, header.GetRowBlocks());
        outside.BindInt(4, header.GetColBlocks());
        if (!outside.Ok() || outside.Step() != SQLITE_ROW || outside.ColumnInt(0) != 0)
            return false;
    }
    header.SetGeoReference(CRect2D(st.ColumnDouble(4), st.ColumnDouble(5), st.ColumnDouble(6), st.ColumnDouble(7)));
    header.SetBackColor(static_cast<COLORREF>(st.ColumnInt(8)));
    for (int i = 0; i < 4; ++i)
        header.SetExtraWord(i, static_cast<uint32_t>(st.ColumnInt(9 + i)));
    header.SetLinkFileName(st.ColumnText(13));
    if (HasLinkKindColumn(db)) {
        // A file written before the link kind was stored reads as 0.
        Statement kind(db, "SELECT LinkKind FROM TvRasterLevels WHERE DatasetID = ?1 AND Level = ?2");
        kind.BindInt(1, GetID());
        kind.BindInt(2, m_nLevel);
        if (!kind.Ok() || kind.Step() != SQLITE_ROW)
            return false;
        // This goes into the local header, so it has to come before the header is copied to the
        // member below.
        header.SetLinkKind(static_cast<int>(kind.ColumnInt(0)));
    }
    // From here on nothing returns false: a palette or clip region that does not fit is left empty
    // rather than failing the load.
    m_imgHeader = header;
    m_nNoValue = static_cast<long>(st.ColumnInt(14));
    m_dGridTranspData = st.ColumnDouble(15);
    m_dGridTolerance = st.ColumnDouble(16);
    const tv::sqlite::Value palette = st.Column(17);
    // The table is emptied first, so a reload cannot keep old colours. The blob must hold whole
    // entries, at most 65536 of them: 1024 bytes give 256 entries of 4 bytes, while 1026 bytes are
    // ignored.
    m_colorTable.RemoveAll();
    if (palette.kind == tv::sqlite::Value::Blob && palette.s.size() % sizeof(PALETTEENTRY) == 0 &&
        palette.s.size() / sizeof(PALETTEENTRY) <= 65536) {
        const int n = static_cast<int>(palette.s.size() / sizeof(PALETTEENTRY));
        m_colorTable.SetCount(n);
        if (n > 0)
            std::memcpy(m_colorTable.GetData(), palette.s.data(), palette.s.size());
    }
    const tv::sqlite::Value clip = st.Column(18);
    m_clipRegion = CGeoRegion();
    if (clip.kind == tv::sqlite::Value::Blob && !clip.s.empty()) {
        // Parsed into a temporary, so that bytes SetData refuses leave the member as the empty
        // region set above.
        CGeoRegion region;
        if (region.SetData(reinterpret_cast<const BYTE*>(clip.s.data()), static_cast<long>(clip.s.size())))
            m_clipRegion = region;
    }
    // Pyramid levels have no catalogue row, so their Z range, options and encoding come from the
    // level row. For level 0 LoadFromStore has already taken them from TvDatasets, and they are
    // not overwritten here.
    if (m_nLevel > 0) {
        m_info.SetMinZ(st.ColumnDouble(19));
        m_info.SetMaxZ(st.ColumnDouble(20));
        m_info.SetExtremumValid(static_cast<int>(st.ColumnInt(21)));
        // Clearing the current options first keeps a bit from an earlier state from outlasting a
        // reload.
        m_info.UnRegisterOption(m_info.GetOptions());
        m_info.SetOptions(static_cast<unsigned long>(st.ColumnInt(22)));
        m_info.SetEncType(static_cast<int>(st.ColumnInt(23)));
        m_info.SetZippedFlag(static_cast<int>(st.ColumnInt(24)));
    }
    // Cached blocks and failed indexes belong to the previous header: with another number of block
    // columns the same index means another block. Clearing the failed set also gives those blocks
    // a new chance to be read.
    m_blocks.DeleteAll();
    m_failedBlocks.clear();
    m_bGeoRefPrepared = 0;
    return true;
}

// Counts this level's rows alone. On failure the previous number stays in place and the load is
// given up.
bool CTvSqliteDatasetRaster::CountStoredBlocks()
{
    Statement st(SourceInternals::GetDb(*GetSqliteSource()),
                 "SELECT COUNT(*) FROM TvRasterBlocks WHERE DatasetID = ?1 AND Level = ?2");
    st.BindInt(1, GetID());
    st.BindInt(2, m_nLevel);
    // A count that cannot be read is not taken for none: the level row
    // stores the count.
    if (!st.Ok() || st.Step() != SQLITE_ROW)
        return false;
    m_nStoredBlocks = static_cast<long>(st.ColumnInt(0));
    return true;
}

// Level 0 reads its catalogue row, its level row and its block count, then creates an object for
// each pyramid level and calls this method on it. Those calls skip both level 0 branches, so the
// recursion ends after one step. On false the object may be partly filled and callers must not go
// on using it as loaded.
bool CTvSqliteDatasetRaster::LoadFromStore()
{
    CTvSqliteDataSource* src = GetSqliteSource();
    sqlite3* db = SourceInternals::GetDb(*src);
    if (m_nLevel == 0) {
        Statement st(db, "SELECT Name, Description, Type, MinZ, MaxZ, ExtremumValid, Options, Charset, EncType, "
                         "Zipped, Pyramid, DateCreated, DateUpdated FROM TvDatasets WHERE DatasetID = ?1");
        if (!st.Ok())
            return false;
        st.BindInt(1, GetID());
        // The id may belong to a dataset of another kind or to none; either way nothing has been
        // assigned yet.
        if (st.Step() != SQLITE_ROW || !IsRasterType(static_cast<int>(st.ColumnInt(2))))
            return false;
        m_strName = st.ColumnText(0);
        m_strDescription = st.ColumnText(1);
        // A fresh object replaces m_info as a whole, so flags and values from before a reload do
        // not linger.
        CElemDatasetInfo info;
        info.SetType(static_cast<CElemDatasetInfo::Type>(st.ColumnInt(2)));
        info.SetMinZ(st.ColumnDouble(3));
        info.SetMaxZ(st.ColumnDouble(4));
        info.SetExtremumValid(static_cast<int>(st.ColumnInt(5)));
        info.SetOptions(static_cast<unsigned long>(st.ColumnInt(6)));
        info.SetCharset(static_cast<unsigned char>(st.ColumnInt(7)));
        info.SetEncType(static_cast<int>(st.ColumnInt(8)));
        info.SetZippedFlag(static_cast<int>(st.ColumnInt(9)));
        info.SetPyramidFlag(static_cast<int>(st.ColumnInt(10)));
        m_dtCreated = COleDateTime(static_cast<DATE>(st.ColumnDouble(11)));
        m_dtUpdated = COleDateTime(static_cast<DATE>(st.ColumnDouble(12)));
        m_info = info;
    }
    if (!LoadLevelRow())
        return false;
    // The bounds follow the geo reference of the level row; the bounds columns of TvDatasets are
    // written but not read back here.
    m_info.SetBounds(m_imgHeader.GetGeoReference());
    if (!CountStoredBlocks())
        return false;

    if (m_nLevel == 0) {
        // The pyramid levels, in level order.
        m_pyramidDatasets.ReleaseAll();
        // The level numbers are gathered and the query is ended before a level is loaded, since
        // loading runs statements of its own on the same table.
        std::vector<long> levels;
        {
            // Only whole levels from 1 on are pyramid levels; a level stored
            // as anything else (0.5, a text) is damage, and the dataset is
            // not loaded, as with any other damaged row.
            Statement st(db, "SELECT Level FROM TvRasterLevels WHERE DatasetID = ?1 AND Level IS NOT 0 ORDER BY Level");
            st.BindInt(1, GetID());
            if (!st.Ok())
                return false;
            int rc;
            while ((rc = st.Step()) == SQLITE_ROW) {
                const tv::sqlite::Value level = st.Column(0);
                // The upper bound matters where long has 32 bits: a larger number would change in
                // the cast below and name another level.
                if (level.kind != tv::sqlite::Value::Integer || level.i < 1 || level.i > LONG_MAX)
                    return false;
                levels.push_back(static_cast<long>(level.i));
            }
            // Levels the list did not reach (it was cut short) are not
            // passed over: the dataset is not loaded.
            if (rc != SQLITE_DONE)
                return false;
        }
        for (long level : levels) {
            std::unique_ptr<CTvSqliteDatasetRaster> p(new CTvSqliteDatasetRaster(src, GetID(), level));
            // The type is set beforehand because LoadFromStore reads it from the catalogue for
            // level 0 only, and LoadBlock needs it to choose the filling of blocks never stored.
            // The name is derived, not stored: level 2 of "dem" becomes "dem_2".
            p->m_info.SetType(GetType());
            p->m_strName.Format("%s_%ld", m_strName.GetString(), level);
            if (!p->LoadFromStore())
                return false;
            // Levels take over the open state, so reloading an open dataset gives open levels.
            p->m_bOpen = m_bOpen;
            m_pyramidDatasets.Add(p.release());
        }
    }
    // Members now match the stored rows. With the flag left set, Close would write them straight
    // back and move the update date.
    m_info.SetModifiedFlag(0);
    return true;
}

// ---------------------------------------------------------------------------
// The dataset base
// ---------------------------------------------------------------------------
int CTvSqliteDatasetRaster::Open()
{
    CTvSqliteDataSource* src = GetSqliteSource();
    if (!src || !SourceInternals::GetDb(*src) || m_bDropped) {
        PostError(13202, __LINE__);
        return 0;
    }
    // An open dataset returns before TakeFailure is asked, so opening it twice cannot fail on
    // that.
    if (m_bOpen)
        return 1;
    if (SourceInternals::TakeFailure(*src, "OpenDataset")) {
        PostError(13104, __LINE__);
        return 0;
    }
    m_bOpen = true;
    return 1;
}

void CTvSqliteDatasetRaster::Close()
{
    // The levels close first and write back their own blocks and rows. They stay in the list,
    // since closing does not destroy them.
    for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i)
        if (CTvDataset* p = m_pyramidDatasets.GetAt(i))
            p->Close();
    // Cells are read and written whether the dataset is open or not, so the
    // loaded blocks are written back in either case.
    if (m_bDropped || !CanUpdate())
        DiscardBlocks();
    else
        ReleaseAllBlock();
    // This has to follow the writing of the blocks: inserting one in SaveBlock raises the stored
    // count and sets the modified flag, and the catalogue row written here carries that count.
    if (IsModified() && CanUpdate())
        SaveInfo();
    m_bOpen = false;
}

int CTvSqliteDatasetRaster::SaveInfo()
{
    if (!CanWrite(__LINE__))
        return 0;
    CTvSqliteDataSource* src = GetSqliteSource();
    // The second name is asked for only when the first reports no failure.
    if (SourceInternals::TakeFailure(*src, "SaveDatasetInfo") || SourceInternals::TakeFailure(*src, "SaveInfo")) {
        PostError(13262, __LINE__);
        return 0;
    }
    // The level row and the catalogue row change together or not at all. A pyramid level writes
    // just its level row.
    Savepoint sp(SourceInternals::GetDb(*src));
    // Set ahead of the writes because WriteCatalogueRow stores this member.
    m_dtUpdated = COleDateTime::GetCurrentTime();
    if (!sp.Ok() || !WriteLevelRow(false) || (m_nLevel == 0 && !WriteCatalogueRow()) || !sp.Commit()) {
        PostError(13262, __LINE__);
        return 0;
    }
    // Reached only after the commit. After a failure the flag keeps its value, so a later Close
    // tries a modified dataset again.
    m_info.SetModifiedFlag(0);
    return 1;
}

int CTvSqliteDatasetRaster::Rename(const CString& strNewName)
{
    if (!CanWrite(__LINE__))
        return 0;
    CTvSqliteDataSource* src = GetSqliteSource();
    int code = 0;
    // Changing only the letter case, "dem" to "DEM", would find the dataset's own name taken, so
    // in that case the new name is checked for its form alone. Pyramid levels are treated the same
    // way, as their names are not in the catalogue.
    const bool self = strNewName.CompareNoCase(m_strName) == 0;
    const bool ok = (self || m_nLevel > 0) ? src->IsValidFieldOrTableName(strNewName, code)
                                           : src->IsAvailableDatasetName(strNewName, nullptr);
    if (!ok || SourceInternals::TakeFailure(*src, "Rename")) {
        PostError(13154, __LINE__);
        return 0;
    }
    const CString old = m_strName;
    // WriteCatalogueRow takes the name from the member, so it is set first and put back if the
    // write fails. For a pyramid level the new name lives in memory only, and loading derives it
    // again.
    m_strName = strNewName;
    if (m_nLevel == 0 && !WriteCatalogueRow()) {
        m_strName = old;
        PostError(13262, __LINE__);
        return 0;
    }
    return 1;
}

// The extent is taken from the geo reference without reading a cell, so it succeeds even when no
// block is stored.
int CTvSqliteDatasetRaster::ComputeBounds()
{
    m_info.SetBounds(GetGeoReference());
    return 1;
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------
BOOL CTvSqliteDatasetRaster::CacheByBlock(int nCol, int nRow, int nCols, int nRows, int nFlag)
{
    // The hint is recorded and nothing is loaded; blocks are still read one by one through
    // LoadBlock.
    Record(m_aHints, CacheHint{nCol, nRow, nCols, nRows, nFlag});
    return TRUE;
}

// Returns a new block that the caller owns, or null after a failure. A position with no row is not
// a failure: it gives a filled, unmodified block.
CGeoImgBlock* CTvSqliteDatasetRaster::LoadBlock(long nRow, long nCol)
{
    CTvSqliteDataSource* src = GetSqliteSource();
    const long bs = GetBlockSize();
    const long cols = GetColBlocks();
    // Blocks are numbered row by row: with 5 block columns, row 2 and column 3 give 2 * 5 + 3 =
    // 13. SaveBlock reverses this by division, so the two must stay in step.
    const long index = nRow * cols + nCol;
    // A stored block that could not be decoded stays unreadable until the
    // level is loaded again: it is not read and decoded afresh for every cell.
    if (m_failedBlocks.count(index))
        return nullptr;
    // Attempts are counted, including those that fail below, but not requests for a block already
    // known to be undecodable.
    ++m_nLoads;
    Record(m_aLoaded, index);
    if (!src || !SourceInternals::GetDb(*src) || m_bDropped || SourceInternals::TakeFailure(*src, "LoadBlock")) {
        PostError(13259, __LINE__);
        return nullptr;
    }
    // The pointer frees the block on each error return below, until release hands it over at the
    // end.
    std::unique_ptr<CGeoImgBlock> block(new CGeoImgBlock);
    if (!block->Create(GetPixelFormat(), bs, bs)) {
        PostError(13259, __LINE__);
        return nullptr;
    }
    block->SetIndex(index);
    block->SetBlockPos(nRow, nCol);
    block->SetFirstCell(nCol * bs, nRow * bs);
    // Blocks at the right and bottom edges are created full size but only partly used. With a
    // width of 1000 and blocks of 256, column 3 starts at cell 768 and has min(256, 1000 - 768) =
    // 232 valid columns.
    block->SetValidSize(std::min<long>(bs, static_cast<long>(Width()) - nCol * bs),
                        std::min<long>(bs, static_cast<long>(Height()) - nRow * bs));
    block->SetLoaded(1);
    const CRect2D g = GetGeoReference();
    // Ground units per cell. Rows count downwards from the top, so y is subtracted. The bounds
    // cover the whole block, even beyond the raster: at one unit per cell the block starting at
    // 768 reaches to 1024.
    const double rx = g.Width() / static_cast<double>(Width()), ry = g.Height() / static_cast<double>(Height());
    block->SetBounds(CRect2D(g.left + rx * nCol * bs, g.top - ry * nRow * bs, g.left + rx * (nCol + 1) * bs,
                             g.top - ry * (nRow + 1) * bs));

    // The row's id and length first, then its bytes straight into a buffer
    // the dataset keeps: a block is read without SQLite assembling a copy of
    // its own in a fresh allocation.
    Statement* st = SourceInternals::Prepared(*src, "SELECT rowid, length(Data) FROM TvRasterBlocks WHERE "
                                                    "DatasetID = ?1 AND Level = ?2 AND BlockRow = ?3 AND BlockCol = ?4");
    // The statement belongs to the data source and is shared between calls, so each path after
    // stepping it must reset it and none may delete it.
    if (!st) {
        PostError(13259, __LINE__);
        return nullptr;
    }
    st->BindInt(1, GetID());
    st->BindInt(2, m_nLevel);
    st->BindInt(3, nRow);
    st->BindInt(4, nCol);
    const int rc = st->Step();
    if (rc == SQLITE_ROW) {
        const sqlite3_int64 rowid = sqlite3_column_int64(st->Get(), 0);
        const int n = sqlite3_column_int(st->Get(), 1);
        // The bytes come through the connection the row was found on (a
        // file read in SQLite's immutable mode may have been opened afresh
        // on another one), in the run's read transaction (a file with other
        // names is read through a connection of the run's own).
        sqlite3* db = sqlite3_db_handle(st->Get());
        // Starting from null lets the close below run on every path, since SQLite ignores a null
        // blob handle there. A length of 0 skips the open and counts as damage.
        sqlite3_blob* blob = nullptr;
        bool ok = n > 0 && sqlite3_blob_open(db, "main", "TvRasterBlocks", "Data", rowid, 0, &blob) == SQLITE_OK;
        if (ok) {
            // The buffer grows and does not shrink here, so it may be longer than this block. The
            // length passed on has to be n, not the buffer's size.
            if (m_aReadBuffer.size() < static_cast<size_t>(n))
                m_aReadBuffer.resize(static_cast<size_t>(n));
            // The blob's own size is compared with the length selected before, so the read neither
            // runs past the blob nor takes just a part of it.
            ok = sqlite3_blob_bytes(blob) == n && sqlite3_blob_read(blob, m_aReadBuffer.data(), n, 0) == SQLITE_OK;
        }
        sqlite3_blob_close(blob);
        // Resetting ends the read, which otherwise would stay open. It comes after the connection,
        // row id and length have been taken from the statement and the blob has been closed.
        st->Reset();
        if (!ok || DecodeBlock(block.get(), m_aReadBuffer.data(), n) != 1) {
            // Only a stored block that could not be read or decoded is remembered. The other
            // failures in this method, such as an error while stepping, leave the set alone, so
            // the next request tries again.
            m_failedBlocks.insert(index);
            PostError(13259, __LINE__);
            return nullptr;
        }
    } else {
        st->Reset();
        // SQLITE_DONE alone means that there is no such row. Taking another code for an absent
        // block would show an empty area, and editing it could then overwrite good data.
        if (rc != SQLITE_DONE) {
            PostError(13259, __LINE__);
            return nullptr;
        }
        // A block never stored: no-values for grids, zero cells for images.
        if (GetType() == CElemDatasetInfo::Grid || GetType() == CElemDatasetInfo::DEM)
            block->Fill(static_cast<double>(m_nNoValue));
    }
    // Filling may count as a change. The cleared flag keeps a block that was merely looked at from
    // being written, so empty areas take no rows.
    block->SetModifiedFlag(FALSE);
    m_nMemoryUsed += static_cast<unsigned long>(m_imgHeader.GetBlockBytes());
    return block.release();
}

// Returns TRUE for an unmodified block without touching the store. A block that could not be
// written keeps its modified flag, so its cells can still be saved later.
BOOL CTvSqliteDatasetRaster::SaveBlock(CGeoImgBlock* pBlock)
{
    if (!pBlock)
        return FALSE;
    // Counts calls, not writes: unmodified blocks are included.
    ++m_nSaves;
    Record(m_aSaved, pBlock->GetIndex());
    BOOL ok = TRUE;
    if (pBlock->IsModified()) {
        CTvSqliteDataSource* src = GetSqliteSource();
        if (!CanWrite(__LINE__))
            return FALSE;
        if (SourceInternals::TakeFailure(*src, "SaveBlock")) {
            PostError(13262, __LINE__);
            return FALSE;
        }
        // EncodeBlock leaves its bytes in m_pCodecBuffer and returns their number; both statements
        // below bind that buffer, so nothing may encode another block in between.
        const int n = EncodeBlock(pBlock);
        if (n <= 0) {
            PostError(13262, __LINE__);
            return FALSE;
        }
        const long cols = GetColBlocks();
        // Undoes the numbering of LoadBlock: with 5 block columns, index 13 gives row 13 / 5 = 2
        // and column 13 % 5 = 3.
        const long row = pBlock->GetIndex() / cols, col = pBlock->GetIndex() % cols;
        sqlite3* db = SourceInternals::GetDb(*src);
        // Updating first tells a rewritten block from a new one, and only a new one may raise the
        // stored count. A single replacing insert would not show the difference.
        Statement* upd = SourceInternals::Prepared(*src, "UPDATE TvRasterBlocks SET Data = ?5 WHERE DatasetID = ?1 "
                                                         "AND Level = ?2 AND BlockRow = ?3 AND BlockCol = ?4");
        bool written = false;
        if (upd) {
            upd->BindInt(1, GetID());
            upd->BindInt(2, m_nLevel);
            upd->BindInt(3, row);
            upd->BindInt(4, col);
            upd->BindBlob(5, m_pCodecBuffer, static_cast<size_t>(n));
            // No changed row means that the block was never stored, and the insert below takes
            // over.
            written = upd->Run() && sqlite3_changes(db) == 1;
            upd->Reset();
        }
        if (!written) {
            // This is also reached when the update itself failed. If the row exists, the primary
            // key then refuses the insert, so a second copy cannot appear.
            Statement* ins = SourceInternals::Prepared(*src, "INSERT INTO TvRasterBlocks (DatasetID, Level, BlockRow, "
                                                             "BlockCol, Data) VALUES (?1, ?2, ?3, ?4, ?5)");
            if (ins) {
                ins->BindInt(1, GetID());
                ins->BindInt(2, m_nLevel);
                ins->BindInt(3, row);
                ins->BindInt(4, col);
                ins->BindBlob(5, m_pCodecBuffer, static_cast<size_t>(n));
                written = ins->Run();
                ins->Reset();
                if (written) {
                    ++m_nStoredBlocks;
                    // The count in the catalogue row is now out of date, and the flag makes a
                    // later Close or SaveRasterInfo write it.
                    SetModifiedFlag(1);
                }
            }
        }
        if (!written) {
            PostError(13262, __LINE__);
            ok = FALSE;
        }
    }
    // The base widens the Z range by a block still marked modified.
    CDatasetRaster::SaveBlock(pBlock);
    if (ok)
        pBlock->SetModifiedFlag(FALSE);
    return ok;
}

// ---------------------------------------------------------------------------
// Pyramids
// ---------------------------------------------------------------------------
BOOL CTvSqliteDatasetRaster::RemovePyramids()
{
    // Pyramid levels have no pyramid of their own, so the call is refused on them without posting
    // an error.
    if (m_nLevel > 0 || !CanWrite(__LINE__))
        return FALSE;
    sqlite3* db = SourceInternals::GetDb(*GetSqliteSource());
    {
        // The rows go before the objects: if deleting fails, the levels in memory still match the
        // file. The enclosing block ends the savepoint before SaveInfo below opens its own.
        Savepoint sp(db);
        Statement blocks(db, "DELETE FROM TvRasterBlocks WHERE DatasetID = ?1 AND Level > 0");
        Statement levels(db, "DELETE FROM TvRasterLevels WHERE DatasetID = ?1 AND Level > 0");
        blocks.BindInt(1, GetID());
        levels.BindInt(1, GetID());
        if (!sp.Ok() || !blocks.Ok() || !levels.Ok() || !blocks.Run() || !levels.Run() || !sp.Commit()) {
            PostError(13254, __LINE__);
            return FALSE;
        }
    }
    // Marking comes before the release, since a level destroyed unmarked would try to write its
    // cached blocks to rows just deleted.
    for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i)
        if (auto* p = dynamic_cast<CTvSqliteDatasetRaster*>(m_pyramidDatasets.GetAt(i)))
            p->MarkDropped();
    m_pyramidDatasets.ReleaseAll();
    // Takes back the option and flag that mark a pyramid, so that SaveInfo stores a dataset
    // without one.
    UnRegisterOption(4);
    m_info.SetPyramidFlag(0);
    SetModifiedFlag(1);
    SaveInfo();
    return TRUE;
}

// A positive nLevels asks for that many levels, fewer if the raster reaches 1 by 1 earlier;
// otherwise levels are added until one fits into a single block. An existing pyramid is removed
// first, because its level numbers would collide with the new rows.
BOOL CTvSqliteDatasetRaster::BuildPyramid(long nLevels, int bShowProgress)
{
    if (m_nLevel > 0 || !CanWrite(__LINE__) || !Open())
        return FALSE;
    if (m_pyramidDatasets.GetSize() > 0 && !RemovePyramids())
        return FALSE;
    CTvSqliteDataSource* src = GetSqliteSource();
    const long bs = GetBlockSize();
    unsigned long w = Width(), h = Height();
    const CRect2D geo = GetGeoReference();
    {
        // The level rows are written under one savepoint, so the file does not gain part of a
        // pyramid.
        Savepoint sp(SourceInternals::GetDb(*src));
        if (!sp.Ok())
            return FALSE;
        for (long k = 1; w > 1 || h > 1; ++k) {
            // The automatic case, with 1000 by 600 cells and blocks of 256: level 1 is 500 by 300,
            // level 2 is 250 by 150, and the loop stops at k = 3 because 250 fits. The test for k
            // > 1 gives a small raster one level all the same.
            if (nLevels > 0 ? k > nLevels : (k > 1 && std::max(w, h) <= static_cast<unsigned long>(bs)))
                break;
            // Halving rounds up, so a side of 5 goes 3, 2, 1 and cannot reach 0, which Setup could
            // not use as a size.
            w = (w + 1) / 2;
            h = (h + 1) / 2;
            std::unique_ptr<CTvSqliteDatasetRaster> p(new CTvSqliteDatasetRaster(src, GetID(), k));
            p->m_info.SetType(GetType());
            p->m_info.SetEncType(m_info.GetEncType());
            p->m_info.SetZippedFlag(m_info.IsZipped());
            p->m_strName.Format("%s_%ld", m_strName.GetString(), k);
            if (!p->m_imgHeader.Setup(GetPixelFormat(), w, h, bs))
                return FALSE;
            // Each level covers the same ground as the full raster, with larger cells.
            p->m_imgHeader.SetGeoReference(geo);
            p->m_imgHeader.SetBackColor(m_imgHeader.GetBackColor());
            p->m_nNoValue = m_nNoValue;
            p->m_colorTable = m_colorTable;
            p->m_clipRegion = m_clipRegion;
            p->m_dtCreated = p->m_dtUpdated = COleDateTime::GetCurrentTime();
            // Only the level row is inserted; its blocks get rows when SaveBlock first writes
            // them.
            if (!p->WriteLevelRow(true)) {
                PostError(13262, __LINE__);
                return FALSE;
            }
            p->m_bOpen = true;
            m_pyramidDatasets.Add(p.release());
        }
        // Without the commit the level rows do not last, so the objects are marked dropped before
        // they are released and cannot write blocks for them.
        if (!sp.Commit()) {
            for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i)
                if (auto* p = dynamic_cast<CTvSqliteDatasetRaster*>(m_pyramidDatasets.GetAt(i)))
                    p->MarkDropped();
            m_pyramidDatasets.ReleaseAll();
            PostError(13262, __LINE__);
            return FALSE;
        }
    }
    // A raster of 1 by 1 never enters the loop. It succeeds without a pyramid and without the
    // option set below.
    if (m_pyramidDatasets.GetSize() == 0)
        return TRUE;
    // The level rows are already committed at this point, so a failure cannot be rolled back with
    // them; RemovePyramids deletes them along with the blocks written so far.
    if (!UpdatePyramids(geo, bShowProgress)) {
        RemovePyramids();
        return FALSE;
    }
    RegisterOption(4);
    SetModifiedFlag(1);
    SaveInfo();
    return TRUE;
}

// ---------------------------------------------------------------------------
// The data source's raster operations
// ---------------------------------------------------------------------------
CDatasetRaster* CTvSqliteDataSource::CreateDatasetRaster(const CString& strName, CElemDatasetInfo::Type nType,
                                                        CArray<PALETTEENTRY, PALETTEENTRY>& aPalette,
                                                        ImgPixelFormat nFormat, long lWidth, long lHeight,
                                                        IBSizeOption nBlockSize, unsigned long nOptions,
                                                        CElemDataEnc::encType nEncType)
{
    const char* const unit = "TvSqliteDataSource";
    UINT err = 0;
    // The header is set up as part of the checks below and used later for the new dataset. The
    // order of the checks matters: the database is known to be open before the name is looked up,
    // and the sizes are known to be positive before they are cast to unsigned.
    CElemImgHeader header;
    if (!m_db)
        err = 13202;
    else if (IsReadOnly())
        err = 13117;
    else if (!IsRasterType(nType))
        err = 13274;
    else if (!IsAvailableDatasetName(strName, nullptr) || lWidth <= 0 || lHeight <= 0 ||
             !header.Setup(nFormat, static_cast<unsigned long>(lWidth), static_cast<unsigned long>(lHeight),
                           nBlockSize) ||
             !IsKnownEncoding(nEncType) || TakeFailure("CreateDatasetRaster"))
        err = 13154;
    if (err) {
        PostError(err, __LINE__, unit);
        return nullptr;
    }
    // Covers the table creation, the catalogue row and the level row. SQLite's schema changes are
    // transactional too, so a failed creation leaves neither tables nor rows of its own.
    Savepoint sp(m_db);
    if (!sp.Ok() || !CTvSqliteDatasetRaster::EnsureTables(this)) {
        PostError(13154, __LINE__, unit);
        return nullptr;
    }
    long id;
    {
        // A short row that serves to obtain the id; WriteCatalogueRow fills in the remaining
        // columns below.
        Statement st(m_db, "INSERT INTO TvDatasets (Name, ParentID, Type) VALUES (?1, 0, ?2)");
        st.BindText(1, strName);
        st.BindInt(2, static_cast<int>(nType));
        if (!st.Ok() || !st.Run()) {
            PostError(13154, __LINE__, unit);
            return nullptr;
        }
        // Read at once, because the insert in WriteLevelRow would change the connection's last row
        // id.
        id = static_cast<long>(sqlite3_last_insert_rowid(m_db));
    }
    std::unique_ptr<CTvSqliteDatasetRaster> p(new CTvSqliteDatasetRaster(this, id, 0));
    p->m_strName = strName;
    p->m_imgHeader = header;
    // The starting geo reference is one unit per cell with y pointing up: 1000 by 600 cells give
    // left 0, top 600, right 1000 and bottom 0.
    p->m_imgHeader.SetGeoReference(CRect2D(0.0, static_cast<double>(lHeight), static_cast<double>(lWidth), 0.0));
    p->m_info.SetType(nType);
    p->m_info.SetOptions(nOptions);
    p->m_info.SetEncType(nEncType);
    p->m_info.SetBounds(p->m_imgHeader.GetGeoReference());
    p->m_dtCreated = p->m_dtUpdated = COleDateTime::GetCurrentTime();
    p->SetPalette(aPalette);
    if (!p->WriteLevelRow(true) || !p->WriteCatalogueRow() || !sp.Commit()) {
        // Set before the object is destroyed on return, so that its destructor does not try to
        // save to rows that were not committed.
        p->m_bDropped = true;
        PostError(13154, __LINE__, unit);
        return nullptr;
    }
    p->m_info.SetModifiedFlag(0);
    // A created dataset is open from the start, with the modified flag cleared because its rows
    // were just written.
    p->m_bOpen = true;
    // The pointer is let go only after the list has it, so an exception from Add would still free
    // the object.
    m_datasets.Add(p.get());
    return p.release();
}

// False covers a missing row, another type and a query that failed; callers cannot tell these
// apart.
bool CTvSqliteDataSource::IsRasterRow(long nID)
{
    Statement st(m_db, "SELECT Type FROM TvDatasets WHERE DatasetID = ?1");
    st.BindInt(1, nID);
    return st.Ok() && st.Step() == SQLITE_ROW && IsRasterType(static_cast<int>(st.ColumnInt(0)));
}

CTvDataset* CTvSqliteDataSource::LoadRasterDataset(long nID)
{
    std::unique_ptr<CTvSqliteDatasetRaster> p(new CTvSqliteDatasetRaster(this, nID, 0));
    if (!p->LoadFromStore()) {
        // A partly loaded object must not save what it holds over the stored rows when it is
        // destroyed. A loaded one is returned unopened and is not added to m_datasets here.
        p->MarkDropped();
        return nullptr;
    }
    return p.release();
}

// On success the object is deleted and the caller's pointer is dead; on 0 both the object and its
// rows remain.
int CTvSqliteDataSource::DeleteRasterDataset(CTvSqliteDatasetRaster* p)
{
    if (TakeFailure("DeleteDataset")) {
        PostError(13249, __LINE__, "TvSqliteDataSource");
        return 0;
    }
    {
        // Blocks, levels and the catalogue row go together. There is no condition on the level, so
        // the pyramid is deleted as well.
        Savepoint sp(m_db);
        Statement blocks(m_db, "DELETE FROM TvRasterBlocks WHERE DatasetID = ?1");
        Statement levels(m_db, "DELETE FROM TvRasterLevels WHERE DatasetID = ?1");
        Statement row(m_db, "DELETE FROM TvDatasets WHERE DatasetID = ?1");
        blocks.BindInt(1, p->GetID());
        levels.BindInt(1, p->GetID());
        row.BindInt(1, p->GetID());
        if (!sp.Ok() || !blocks.Ok() || !levels.Ok() || !row.Ok() || !blocks.Run() || !levels.Run() || !row.Run() ||
            !sp.Commit()) {
            PostError(13249, __LINE__, "TvSqliteDataSource");
            return 0;
        }
    }
    ++m_nChanges;
    // The list entry is found by the object's name, so it has to go while the object still exists.
    // MarkDropped then keeps the destructor from writing to the deleted rows.
    m_datasets.RemoveByName(p->GetName());
    p->MarkDropped();
    delete p;
    return 1;
}

// Writes back cells only; the descriptive rows are left to SaveRasterInfo. One inner loop is
// enough, as pyramid levels hold no levels themselves.
void CTvSqliteDataSource::FlushRasterBlocks()
{
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (auto* p = dynamic_cast<CTvSqliteDatasetRaster*>(m_datasets.GetAt(i))) {
            p->ReleaseAllBlock();
            for (int k = 0; k < p->m_pyramidDatasets.GetSize(); ++k)
                if (auto* level = dynamic_cast<CDatasetRaster*>(p->m_pyramidDatasets.GetAt(k)))
                    level->ReleaseAllBlock();
        }
}

// DiscardBlocks reaches the levels by itself, but the modified flags do not, hence the loop. With
// the flags cleared Close has nothing to save. Changed header or info values stay in memory until
// they are loaded again.
void CTvSqliteDataSource::DiscardRasterChanges(CTvSqliteDatasetRaster* p)
{
    p->DiscardBlocks();
    p->SetModifiedFlag(0);
    for (int i = 0; i < p->m_pyramidDatasets.GetSize(); ++i)
        if (CTvDataset* level = p->m_pyramidDatasets.GetAt(i))
            level->SetModifiedFlag(0);
}

// Belongs after FlushRasterBlocks when both are run, because inserting a block there changes the
// stored count and sets the flag tested here.
void CTvSqliteDataSource::SaveRasterInfo(CTvSqliteDatasetRaster* p)
{
    if (p->IsModified())
        p->SaveInfo();
    for (int i = 0; i < p->m_pyramidDatasets.GetSize(); ++i)
        if (CTvDataset* level = p->m_pyramidDatasets.GetAt(i))
            if (level->IsModified())
                level->SaveInfo();
}

// True means that the object is to be kept, not that it was reloaded: false is returned only when
// its catalogue row is known to be gone.
bool CTvSqliteDataSource::ReloadRaster(CTvSqliteDatasetRaster* p)
{
    // Discarding comes first because LoadFromStore releases the old level objects, whose
    // destructors would otherwise write the unwanted changes back.
    DiscardRasterChanges(p);
    if (p->LoadFromStore())
        return true;
    p->MarkDropped();
    // Only a row that is certainly gone lets the object go: a caller may
    // hold it still. One whose rows cannot be read stays, closed, and every
    // call on it fails.
    Statement row(m_db, "SELECT 1 FROM TvDatasets WHERE DatasetID = ?1");
    row.BindInt(1, p->GetID());
    // SQLITE_DONE proves that there is no row. An error code, or a row that is there but could not
    // be loaded, leads to the closed object below.
    if (row.Ok() && row.Step() == SQLITE_DONE)
        return false;
    p->m_bOpen = false;
    return true;
}
