// The reference engine's raster dataset (kinds 81 Image, 83 Grid, 84 DEM,
// and, posing as linked images, 82 MrSID and 85 ECW, which store no blocks).
// Private to the engine (not installed): clients see it as a CDatasetRaster.
//
// Storage
// -------
// TvDatasets       the dataset's catalogue row (name, type, description, the
//                  info record: georeference as bounds, Z range, options,
//                  charset, encoding, zipped and pyramid flags, the number
//                  of stored blocks as element count, dates).
// TvRasterLevels   one row per level (DatasetID, Level: 0 the dataset, 1...
//                  its pyramid levels): the image header (pixel format, size,
//                  block size, block counts, row and block byte lengths,
//                  georeference, background colour, the four extra words,
//                  linked file and link kind), the no-value, the grid transparency value
//                  and tolerance, the palette (4 bytes per entry as held),
//                  the clip region (the geometry's stored form) and, for
//                  pyramid levels, their own Z range, encoding, zipped flag
//                  and options.
// TvRasterBlocks   one row per stored block: (DatasetID, Level, BlockRow,
//                  BlockCol) and the bytes of CDatasetRaster::EncodeBlock.
// The two raster tables are made with the first raster dataset.
//
// Blocks that were never stored read as the no-value (Grid, DEM) or as
// cells of 0 (Image). SaveBlock writes a block only when it is modified.
// A block whose stored bytes do not decode fails the fetch (13259).
//
// Caching requests (CacheByBlock) are recorded (GetCacheHints) and answered
// with 1; blocks are read one at a time by LoadBlock.
//
// BuildPyramid(nLevels, bShowProgress) makes nLevels levels (0: as many as
// it takes to fit one block, at least one for a raster of more than one
// cell), each of half the size of the one before (rounded up), the same
// format, block size, encoding, no-value, palette, georeference and clip
// region, fills them with UpdatePyramids and sets the option flag 4. A
// cancelled update removes the levels again. RemovePyramids drops every
// level.
//
// Messages (unit "TvSqliteDatasetRaster"): 13202 the data source is not
// open; 13117 a write to a read-only data source; 13154 a name that is not
// valid or free; 13259 a block that cannot be read or decoded; 13262 a write
// that fails; 13254 pyramid levels that cannot be dropped.
#pragma once

#include "raster/DatasetRaster.h"

#include <map>
#include <set>
#include <vector>

class CTvSqliteDataSource;
struct sqlite3;

class CTvSqliteDatasetRaster : public CDatasetRaster {
    DECLARE_DYNAMIC(CTvSqliteDatasetRaster)
public:
    // A caching request as the library made it.
    struct CacheHint {
        int nCol, nRow, nCols, nRows, nFlag;
    };

    // Releases (saves) the loaded blocks and closes.
    ~CTvSqliteDatasetRaster() override;

    CTvSqliteDataSource* GetSqliteSource() const;
    // 0 for the dataset itself, k for its k-th pyramid level.
    long GetLevel() const { return m_nLevel; }

    // ---- the dataset base ---------------------------------------------------------
    // A valid, free name (any letters of its own name); 0 otherwise.
    int Rename(const CString& strNewName) override;
    int Open() override;
    int IsOpen() override { return m_bOpen ? 1 : 0; }
    // Saves the loaded blocks and, when modified, the info record.
    void Close() override;
    // Writes the catalogue row (level 0) and the level row.
    int SaveInfo() override;
    COleDateTime GetDateLastUpdated() override { return m_dtUpdated; }
    COleDateTime GetDateCreated() override { return m_dtCreated; }
    int CanUpdate() override;
    // The bounds are the georeference; 1.
    int ComputeBounds() override;
    // The number of stored blocks of this level.
    long GetObjectCount() override { return m_nStoredBlocks; }

    // ---- the raster dataset ---------------------------------------------------------
    BOOL CacheByBlock(int nCol, int nRow, int nCols, int nRows, int nFlag) override;
    BOOL BuildPyramid(long nLevels, int bShowProgress) override;
    BOOL RemovePyramids() override;

    // ---- what tests read back ------------------------------------------------------------
    long GetLoadCount() const { return m_nLoads; }
    long GetSaveCount() const { return m_nSaves; }
    // The table indexes given to LoadBlock and SaveBlock, in call order, and
    // the caching requests (the first 65536 of each since ClearCounts).
    const std::vector<long>& GetLoadedIndexes() const { return m_aLoaded; }
    const std::vector<long>& GetSavedIndexes() const { return m_aSaved; }
    const std::vector<CacheHint>& GetCacheHints() const { return m_aHints; }
    void ClearCounts();

protected:
    CGeoImgBlock* LoadBlock(long nRow, long nCol) override;
    BOOL SaveBlock(CGeoImgBlock* pBlock) override;

private:
    friend class CTvSqliteDataSource;

    CTvSqliteDatasetRaster(CTvSqliteDataSource* pSource, long nID, long nLevel);

    // Makes the raster tables when they are missing (and the link-kind
    // column in a file written before it was stored).
    static bool EnsureTables(CTvSqliteDataSource* pSource);
    static bool HasLinkKindColumn(sqlite3* db);
    // Reads the catalogue row (level 0), the level row and the pyramid
    // levels (level 0); false when the rows are missing or damaged.
    bool LoadFromStore();
    bool LoadLevelRow();
    bool WriteLevelRow(bool bInsert);
    bool WriteCatalogueRow();
    // Deletes the stored rows of this dataset (all levels).
    bool DropRows();
    // Throws away the loaded blocks without saving them.
    void DiscardBlocks();
    // Every level dataset (and this one) stops writing to the store.
    void MarkDropped();
    bool CanWrite(int nLine);
    // Reads the number of stored blocks of the level; false (the number
    // left as it was) when it cannot be read.
    bool CountStoredBlocks();

    long m_nLevel = 0;
    bool m_bOpen = false;
    bool m_bDropped = false;
    long m_nStoredBlocks = 0;
    COleDateTime m_dtCreated;
    COleDateTime m_dtUpdated;
    long m_nLoads = 0;
    long m_nSaves = 0;
    std::vector<long> m_aLoaded;
    std::vector<long> m_aSaved;
    std::vector<CacheHint> m_aHints;
    // The stored bytes of the block being loaded.
    std::vector<unsigned char> m_aReadBuffer;
    // The blocks whose stored bytes could not be decoded, until the level is
    // loaded again.
    std::set<long> m_failedBlocks;
};
