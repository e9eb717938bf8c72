// The raster dataset: an image or a grid of cells stored as square blocks.
//
// CDatasetRaster is the partly abstract base that storage engines derive
// their raster datasets from. The engine supplies one pure operation,
// LoadBlock (read one block), and overrides what it supports of SaveBlock,
// CacheByBlock, BuildPyramid, RemovePyramids and Rename. The base owns what
// every engine shares: the image header, the block table and its cache under
// a memory budget, the palette, the no-value and Z range, the clip region,
// the pyramid levels, cell, value and scan-line access, georeference
// transforms and the block codecs.
//
// Block table and cache
// ---------------------
// Blocks are numbered row-major: block row r, column c has the index
// r × colBlocks + c. The table is sized on first use. A cell, block or
// scan-line access fetches its block: a loaded block is used as it is;
// otherwise, when the memory used reaches the budget or the machine's
// available memory falls to a sixteenth of its total, the eviction policy
// of the memory-adjust mode unloads blocks (saving each through SaveBlock)
// until the memory used is below 0.67 of the budget, and then the block is
// loaded (LoadBlock, or the linked-file loaders for the link kinds 82 and
// 85). A policy that cannot get under the budget stores log item 31333 at
// level 4 and the access fails; HitTest loads all the same.
//
// Policies (MemoryAdjustMode): mamSeq walks rows and columns ascending;
// mamRev rows descending; mamDual the rows above the drawn rows (m_rcDrawPixels,
// keeping one row of margin) ascending, then those below descending;
// mamProtect everything except the blocks whose centre cell lies inside
// m_rcDrawPixels.
//
// The engine's LoadBlock returns a new block that carries its index, pixel
// format and bounds, and adds the header's block byte length to
// m_nMemoryUsed; the dataset owns the block from then on.
//
// Colours
// -------
// Palette words (m_colorTable, GetPalette, SetPalette) hold their bytes in
// DIB palette order: blue, green, red, 0. Every other colour is a COLORREF
// value (red in the low byte). 16-bit image cells are 5-6-5 words: red in
// bits 11-15, green in bits 5-10, blue in bits 0-4; colours are scaled
// between 8 bits and 5 or 6 bits with rounding, so a colour reads back
// within the precision of its channel (at most 4 off for red and blue, 2 for
// green).
//
// Linked images
// -------------
// A MrSID (82) or ECW (85) dataset stores no blocks: it links an image file
// (CreateMrSIDLink, CreateECWLink) that a reader of tvimgio decodes
// (CImgFileMrSID20, CImgFileECW, owned by the dataset). Its blocks are cut
// out of the file (LoadMrSIDBlock, LoadECWBlock), it paints the visible
// window of the file (PaintMrSID, PaintECW, from Draw; DrawECWMrSID for a
// rotated or reprojected view) and an ECW link reads its rows straight from
// the file. The header keeps the link: the file name and the link kind (16
// MrSID, 18 ECW). In a file data source the name is kept relative to the
// data source's name (CTvToolkit::GetRelativePath: "img/x.tif", or
// "../img/x.tif" for images in a sibling folder) and read back against it
// (GetAbsolutePath), so that the link still opens when the data source
// file and its images move together; an absolute name (as earlier stores
// kept for some files) is read as it is. Both names are taken with their
// folders' symbolic links resolved, so a data source reached through a
// linked folder stores and reads the names the system resolves. A
// database engine keeps the whole path. A link read back from the store
// opens its reader when it is first used. Only a regular file (or a
// symbolic link to one) is linked, opened or counted valid: a pipe or a
// device counts as missing. A file that is missing, no longer opens, or no
// longer has the size and cell format of the header gives no reader:
// nothing is painted, blocks are null and rows FALSE, with nothing posted
// or logged (IsValidExternalFileLink tells whether the file is there).
// Linked files are read only as image files (see tvimgio/ImgLinkBackend.h):
// no VRT, no network, no virtual file system, no side files. A name that
// reaches a file an open data source of the program uses (under any name),
// and a name under /proc or /dev/fd (which stands for whatever file the
// process holds open under a descriptor's number), is neither linked nor
// opened: it is refused as a file that cannot be read, before anything is
// opened (a stored name of that kind gives no reader, nothing posted).
//
// The image plug-in entry (DrawImagePlugin) prepares a rotated view of an
// Image dataset like DrawECWMrSID and ends in PaintImageEx, empty here; an
// image plug-in engine overrides it.
#pragma once

#include "afx/Collections.h"
#include "afx/GdiTypes.h"
#include "afx/OleVariant.h"
#include "datamodel/TvDataset.h"
#include "tvbase/ImgPixelFormat.h"
#include "tvbase/Point2D.h"
#include "tvbase/Rect2D.h"
#include "tvbase/TvTerrianColorset.h"
#include "tvgeom/ElemColorTable.h"
#include "tvgeom/ElemDataEnc.h"
#include "tvgeom/ElemImgHeader.h"
#include "tvgeom/GeoImgBlock.h"
#include "tvgeom/GeoRegion.h"

#include <cstdint>

class CBitmap;
class CDC;
class CDatasetVector;
class CGdiObject;
class CImgFileECW;
class CImgFileMrSID20;
class CImgScanLine;
class CRgn;
class CTvDataSource;
class CTvDrawParamaters;
class CTvGeoStyle;
namespace tv {
struct LinkWindow;
}

// Device points (of a clip polygon while a level is painted).
class CPoints : public CArray<CPoint, CPoint> {
public:
    CPoints() = default;
};

// Kinds of image and grid files that CDatasetRaster::Append reads.
enum FileType {
    ftTIFF = 103,       // TIFF image or one-band grid (CImgFileTiff)
    ftBMP = 104,        // BMP image (CImgFileBmp)
    ftRawImage = 112,   // raw red, green, blue pixels with a ".ifo" side file
    ftBILGrid = 199,    // band-interleaved grid with its ".hdr" (CImgFileBILGrid)
    ftAsciiGrid = 200,  // text grid: six header pairs, then the values
    ftUSGrid = 202,     // USGS DEM (CImgFileUSGrid)
    ftArcGrid = 203     // Arc/Info binary grid (CImgFileArcGrd)
};

class CDatasetRaster : public CTvDataset {
    DECLARE_DYNAMIC(CDatasetRaster)
public:
    // Eviction policies of the block cache.
    enum MemoryAdjustMode : int { mamSeq = 0, mamRev = 1, mamDual = 2, mamProtect = 3 };

protected:
    // The members' defaults, a scratch block, the budget from GetBestMemo and
    // the Z range emptied (maximum -DBL_MAX, minimum +DBL_MAX, valid).
    CDatasetRaster();

public:
    // Frees the scratch block and the codec buffer and releases the pyramid
    // list (closing and deleting every level). Loaded blocks are not saved:
    // an engine that keeps changes calls ReleaseAllBlock first.
    ~CDatasetRaster() override;

    // ---- accessors -------------------------------------------------------------------
    ImgPixelFormat GetPixelFormat() const { return m_imgHeader.GetPixelFormat(); }
    IBSizeOption GetBlockSize() const { return m_imgHeader.GetBlockSize(); }
    unsigned long Width() const { return m_imgHeader.GetWidth(); }
    unsigned long Height() const { return m_imgHeader.GetHeight(); }
    // The block counts stored in the header.
    long GetRowBlocks() const { return m_imgHeader.GetRowBlocks(); }
    long GetColBlocks() const { return m_imgHeader.GetColBlocks(); }
    CString GetLinkFileName() const { return m_imgHeader.GetLinkFileName(); }
    CElemColorTable* GetColorTable() { return &m_colorTable; }
    MemoryAdjustMode GetMemoryAdjustMode() const { return m_nMemoryAdjustMode; }
    // Any value is stored; a value outside 0 to 3 makes fetches fail once
    // eviction is needed (HitTest excepted).
    void SetMemoryAdjustMode(MemoryAdjustMode nMode) { m_nMemoryAdjustMode = nMode; }
    CTvDatasets* GetPyramidDatasets() { return &m_pyramidDatasets; }
    // The no-value marks the cells of a grid (Grid, DEM) that hold no data
    // (default -9999). Cells that were never written hold it, and appending
    // a file writes it into the file's no-data cells.
    //
    // What each cell format can hold:
    // - 1 bit: two values, 0 and 1. A no-value of 0 or 1 (SetNoValue
    //   accepts them) marks the cells holding it as without value, uncut:
    //   statistics, pyramids, mosaics, masks and grid drawing pass them
    //   over, and a cell never written holds it. With any other no-value
    //   (the default -9999 included) no cell holds it: both values are
    //   data, and a cell never written reads 1 (-9999 cut to one bit). The
    //   value table holds the two records of 0 and 1 whatever the no-value.
    // - 4 bits and wider: a format that cannot hold the no-value (the
    //   default -9999 in a 4- or 8-bit grid, or 65535 in a 16-bit grid,
    //   whose cells are signed) keeps it as writing it into a cell keeps it:
    //   cut to the cell's bits. -9999 is 241 in an 8-bit cell and 1 in a
    //   4-bit cell; 65535 is -1 in a 16-bit cell. In such a grid the cut
    //   value is the no-value cell: statistics, value tables, pyramids,
    //   mosaics, masks and grid drawing pass those cells over, so a cell
    //   never written is never data (and a datum equal to the cut value
    //   cannot be stored). GetNoValue still answers the no-value itself,
    //   and a value table's no-value record carries it. Choose a no-value
    //   the format holds (SetNoValue) to keep every cell value for data.
    // In images the no-value marks only cells that hold it exactly.
    long GetNoValue() const { return m_nNoValue; }
    // Refused (log item "Setting NoValue failure", level 4) unless the value
    // suits the pixel format: 0-1 at 1 bit, 0-15 at 4 bits, 0-255 at 8 bits,
    // -32768 to 65535 at 16 bits. A value inside a known Z range marks the
    // extremes invalid.
    void SetNoValue(long nNoValue);
    double GetGridTranspData() const { return m_dGridTranspData; }
    void SetGridTranspData(double d) { m_dGridTranspData = d; }
    double GetGridTolerance() const { return m_dGridTolerance; }
    void SetGridTolerance(double d) { m_dGridTolerance = d; }
    // 1 for the linked-image kinds (82, 85).
    int IsLinkType() const;

    // ---- dataset overrides -----------------------------------------------------------
    // The value fitted to the pixel format (integers truncated toward zero,
    // then cut to the cell's bits; reals and link kinds unchanged), stored
    // in the info record; the dataset is marked modified.
    void SetMinZ(double dMinZ) override;
    double GetMinZ() override;
    void SetMaxZ(double dMaxZ) override;
    double GetMaxZ() override;
    // Base: 0, nothing renamed.
    int Rename(const CString& strNewName) override;
    // The georeference.
    CRect2D GetBounds() override;

    // The thumbnail, for a client's preview: the whole raster drawn into a
    // bitmap of the size (both sides at least 10), framed in black on white,
    // as the bytes of a BMP file that passes through a fresh temporary file
    // (removed again); style is not used. 1, or 0 with nothing stored.
    int CreateThumb(const CSize& size, const CTvGeoStyle& style, CByteArray& aBytes) override;
    // CreateThumb(CSize&, CTvGeoStyle&) and GetThumb are the base forms of
    // a stored thumbnail, which no dataset keeps: both answer 0 and do
    // nothing. Use the three-argument CreateThumb above.
    using CTvDataset::CreateThumb;

    // ---- virtual interface of the raster dataset -------------------------------------
    // The palette words; 1 when there is at least one. A one-band linked ECW
    // image answers a grey ramp of 256 entries.
    virtual long GetPalette(CArray<PALETTEENTRY, PALETTEENTRY>& aPalette);
    // Replaces the palette. A colour (not grey) palette on a JPEG-encoded
    // dataset switches its encoding to zip, but only while it stores no
    // block (JPEG cannot hold palette indexes losslessly, and blocks already
    // stored as JPEG must not be read as zip): with stored blocks the call
    // answers 0 and changes nothing. Otherwise 1.
    virtual long SetPalette(CArray<PALETTEENTRY, PALETTEENTRY>& aPalette);
    // The cell (x column, y row) as a colour; the background colour outside
    // the raster, 0 when its block cannot be fetched.
    virtual long GetPixel(unsigned long x, unsigned long y);
    // Posts 13103 outside the raster; nothing for the link kinds and the
    // real formats.
    virtual void SetPixel(unsigned long x, unsigned long y, unsigned long nColor);
    virtual double GetValue(unsigned long x, unsigned long y);
    virtual void SetValue(unsigned long x, unsigned long y, double dValue);
    // Cells from nStartCol (a negative one counts from 0) to the last column.
    virtual BOOL GetScanLine(long nRow, CImgScanLine& line, int nStartCol);
    // The line's cells from nStartCol on.
    virtual BOOL SetScanLine(long nRow, long nStartCol, CImgScanLine& line);
    // A whole row.
    virtual BOOL SetScanLine(long nRow, CImgScanLine& line);
    // The block at a block row and column, fetched through the cache; FALSE
    // (pBlock null) outside the table, when eviction fails or loading fails.
    virtual BOOL GetBlockAt(long nRow, long nCol, CGeoImgBlock*& pBlock);
    virtual BOOL CacheByGeoRef(const CRect2D& rc);
    // Engine operation (first column, first row, column count, row count,
    // flag); base 0.
    virtual BOOL CacheByBlock(int nCol, int nRow, int nCols, int nRows, int nFlag);
    virtual BOOL CacheByPixel(int x, int y, int nWidth, int nHeight);
    // The block holding a cell, loaded even when eviction fails; null
    // outside the raster or when loading fails.
    virtual CGeoImgBlock* HitTest(unsigned long x, unsigned long y);
    virtual void SetBitValue(unsigned long x, unsigned long y, int nValue);
    virtual void SetFBitValue(unsigned long x, unsigned long y, unsigned char nValue);
    virtual void SetByteValue(unsigned long x, unsigned long y, unsigned char nValue);
    virtual void SetShortValue(unsigned long x, unsigned long y, short nValue);
    virtual void SetRGBValue(unsigned long x, unsigned long y, int nValue);
    virtual void SetLongValue(unsigned long x, unsigned long y, int nValue);
    virtual void SetFloatValue(unsigned long x, unsigned long y, float fValue);
    virtual void SetDoubleValue(unsigned long x, unsigned long y, double dValue);
    virtual int GetBitValue(unsigned long x, unsigned long y);
    virtual unsigned char GetFBitValue(unsigned long x, unsigned long y);
    virtual unsigned char GetByteValue(unsigned long x, unsigned long y);
    virtual short GetShortValue(unsigned long x, unsigned long y);
    virtual int GetRGBValue(unsigned long x, unsigned long y);
    virtual int GetLongValue(unsigned long x, unsigned long y);
    virtual float GetFloatValue(unsigned long x, unsigned long y);
    virtual double GetDoubleValue(unsigned long x, unsigned long y);
    // Unloads (saves and deletes) every loaded block; memory used 0.
    virtual void ReleaseAllBlock();
    // Links the image file strFile to this MrSID (82) or ECW (85) dataset,
    // which must be open: the reader opens the file, the header takes its
    // pixel format (ECW: 8 bits for one band, else 24), size, the stored name
    // and the link kind, and the georeference comes from the file (ECW) or a
    // world file beside it (".QDW", ".TFW", then ".DOM" for MrSID; ".TFW",
    // then ".DOM" for an ECW file without georeference: origin (0, 0), cells
    // of 1), else (0, height, width, 0) for MrSID. The dataset is marked
    // modified. The stored name: relative to a file data source's name
    // (see "Linked images" above).
    // 1 when linked; 0 for a dataset of another type (log item 13237 at
    // level 8 naming the call, the dataset and its type) or a closed one
    // (log item 13104 at level 2), a missing file or one that is no regular
    // file (31332 with its name), an
    // empty data-source name on a file engine or a stored name longer than
    // the header holds (13105), or a file the reader cannot open, or that
    // an open data source of the program uses, or a name under /proc or
    // /dev/fd (31334 with its name): the header is then unchanged. nReserved
    // is not used.
    virtual BOOL CreateMrSIDLink(CString strFile, int nReserved);
    virtual BOOL CreateECWLink(CString strFile, int nReserved);

protected:
    // Engine: a new block for the block row and column, or null.
    virtual CGeoImgBlock* LoadBlock(long nRow, long nCol) = 0;
    // Called for every block unloaded from a dataset that is not a link
    // kind. The base widens the Z range by the extremes of a modified block
    // (cells holding the no-value passed over; an unmodified block is left
    // alone) and answers 1; an engine writes the block and calls the base
    // before it clears the block's modified flag.
    virtual BOOL SaveBlock(CGeoImgBlock* pBlock);

public:
    // Draws the view rcView (map units) with its lower-left corner at the
    // target's logical point ptOrigin, dScale logical units per map unit:
    // from the pyramid level of about log2(cells per device pixel) when the
    // dataset has levels (band companions at the deepest level all bands
    // have), else at full resolution. lOpacity 100 paints straight onto the
    // target, other values blend. 1 when painted, the level's result when a
    // level painted, 0 when the dataset cannot be opened or the view covers
    // less than one cell either way. rcIgnored is not used.
    virtual BOOL Draw(CDC* pDC, CRect2D rcView, CPoint ptOrigin, double dScale, long lOpacity, int nFlag,
                      CRect rcIgnored);

    // Paints the part of one cached block that lies in the current view (set
    // by Draw and PaintBegin): opacity 100 transfers directly, any other
    // value blends through a memory bitmap. A failed transfer is caught on
    // the process-wide error object.
    void PaintBlock(CGeoImgBlock* pBlock, CDC* pDC, long lOpacity);

    // ---- painting the visible blocks ---------------------------------------------------
    // Sets m_rcThumb to (0, 0, 1600, height × 1600 / width) and m_dThumbScale
    // to 1600 / width, then paints the view Draw set up (nFlag unused).
    void Paint(CDC* pDC, long lOpacity, int nFlag);
    // Prepares the DIB description (PaintBegin), clips to m_clipRegion and
    // paints the visible blocks a row at a time through the block cache:
    // straight onto the target at opacity 100 or on a printer, otherwise
    // into a memory bitmap over the raster's part of the drawing rectangle
    // that is blended onto the target once. m_rcDraw is the drawing
    // rectangle; when it is empty the view's own rectangle on the target
    // stands in for it.
    void PaintLevel1(CDC* pDC, long lOpacity);
    // The DIB description of block transfers (m_bmiPaint, and m_bmiPaintInfo
    // when the short header is used): a grey ramp under the colour table with
    // brightness and contrast applied for palette formats; bit masks for 16
    // bits (a colour table of three words, else 5-6-5); the stretch mode
    // COLORONCOLOR on the target; the default grid colour set for a grid
    // without one. For callers that paint blocks themselves after a Draw.
    void PaintBegin(CDC* pDC);
    // The band companions of a multi-band display (borrowed): pBand2 gives
    // the green, pBand3 the blue byte of each cell; null clears.
    void SetMultiBand(CDatasetRaster* pBand2, CDatasetRaster* pBand3);

protected:
    // Painters of the linked images: the view Draw set up, decoded at the
    // resolution of the target (nFlag non-zero: the view's size in target
    // units is taken as pixels). Nothing is painted without a reader, a
    // decoded window or a view on the image.
    virtual void PaintMrSID(CDC* pDC, long lOpacity, int nFlag);
    virtual void PaintECW(CDC* pDC, long lOpacity, int nFlag);
    // The pyramid index a Draw paints from, -1 for full resolution.
    int ChoosePyramidLevel(CDC* pDC);
    // Hands the display settings to level nIndex, draws it and resets them.
    int DrawPyramidLevel(int nIndex, CDC* pDC, const CRect2D& rcView, CPoint ptOrigin, double dScale, long lOpacity,
                         int nFlag);
    CRect DrawRectOrView() const;
    // Selects the clip polygon (m_clipRegion, or a region in the view's map
    // units) on the target; false when nothing of the view is left to paint.
    bool SelectClipPolygon(CDC* pDC, CRgn& clip);
    bool SelectClipPolygon(CDC* pDC, CRgn& clip, const CGeoRegion& rgnView);
    // Ends the clipping SelectClipPolygon selected: a printer's clip region
    // comes back, other targets are left unclipped.
    void UnselectClipPolygon(CDC* pDC, CRgn& clip);
    // Sets the view members for the view rcView drawn with its lower-left
    // corner at ptOrigin, dScale target units per map unit; the cells are
    // those under rcArea (the view itself, or the footprint of a rotated
    // view). false for a raster without cells or an area of less than one
    // cell either way.
    bool MapView(const CRect2D& rcArea, const CRect2D& rcView, CPoint ptOrigin, double dScale);
    void PaintBlended(CDC* pDC, long lOpacity);
    void PaintVisibleBlocks(CDC* pTarget);

public:
    // ---- linked images (DatasetRasterLink.cpp, DatasetRasterLinkDraw.cpp) ------------
    // 1 for a dataset that is no link; for a link 1 when the linked file
    // (GetLinkFilePath) is a regular file, 0 when it is missing or no
    // regular file (a pipe, a device, a folder) or when either name is
    // empty.
    int IsValidExternalFileLink();
    // The file the stored link name names: an absolute name as it is, a
    // relative one made absolute against the data source's name (made
    // absolute against the working folder when the engine keeps it
    // relative, its folder's symbolic links resolved). "" when there is no
    // name.
    CString GetLinkFilePath() const;
    // Paints the view of the drawing parameters, rotated by their angle and
    // translated between their coordinate systems, for a MrSID or ECW link
    // (PaintMrSIDEx, PaintECWEx): the image is sampled once per output cell,
    // nearest neighbour, and cells of the painted rectangle outside the image
    // are white (a clip region set on the dataset clips them). The reader
    // decodes the visible cells at the device's resolution on each axis of
    // the image, never more than about twice the device's larger side on
    // either axis, whatever the image's shape; a decode that would be larger
    // is refused and nothing is painted. 1 when painting was started; 0 for
    // a null argument, a dataset that cannot be opened or of another type,
    // or a view that covers less than one cell.
    int DrawECWMrSID(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity);
    // The same preparation for an Image dataset (81), ending in PaintImageEx.
    int DrawImagePlugin(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity);
    // Writes the cells of an ECW link to a raw file: width, height and the
    // bytes of a row (three signed 32-bit little-endian words), then the
    // rows as GetScanLine reads them, from the last row up to row 0. 1 when
    // written; 0 for another type, a link without a readable file, a file
    // that cannot be written or a row that cannot be read (no file is left),
    // or a file an open data source of the program uses (log item 31337 at
    // level 2 naming it; nothing is opened).
    int CreateTempFileForEcw(CString strPath);
    // Starts scan-line reading through the ECW reader afresh.
    void RestoreState();

protected:
    // The rotated and translated painters of DrawECWMrSID, and the image
    // plug-in's painter (empty here).
    void PaintMrSIDEx(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity);
    void PaintECWEx(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity);
    virtual void PaintImageEx(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity);
    // Opens the reader of a link read back from the store, when it has
    // none; true when the dataset has a reader that fits its header.
    // Reports nothing.
    bool OpenLinkReader();
    // The rows of an ECW link from its reader.
    BOOL GetLinkScanLine(long nRow, CImgScanLine& line, int nStartCol);

private:
    BOOL CreateLink(const CString& strFile, bool bMrSID);
    CGeoImgBlock* LoadLinkBlock(long nRow, long nCol, bool bMrSID);
    // Has the reader decode the cells [c0, c1) × [r0, r1) at the resolutions
    // of the two axes (output pixels per cell, at most 1; a MrSID reader
    // takes the smaller for both); win gets the decoded rows and rcCells the
    // cells they show. The caller ends with ReleaseLinkWindow.
    bool DecodeLinkCells(long c0, long r0, long c1, long r1, double dResX, double dResY, tv::LinkWindow& win,
                         CRect2D& rcCells);
    void ReleaseLinkWindow();
    int DrawRotated(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity, CElemDatasetInfo::Type nType);
    void PaintLinkEx(CDC* pDC, CTvDrawParamaters* pParams, long lOpacity, bool bMrSID);
    // Prepares the DIB description, clips to pClip (null: no clipping) and
    // transfers the window.
    void PaintLinkWindow(CDC* pDC, const tv::LinkWindow& window, long lOpacity, const CGeoRegion* pClip);

public:
    // Engine operations; base 0.
    virtual BOOL BuildPyramid(long nLevels, int bShowProgress);
    virtual BOOL RemovePyramids();

    // ---- rasterizing and thumbnails (DatasetRasterThumb.cpp) ---------------------------
    // A memory context with one pixel per cell of an area of the raster, for
    // the caller to draw into and read back; the dataset owns it until
    // RasterizeEnd. The cells are those of rcCells inside the raster (null
    // when none are), of a rectangle in map units converted to cells (edges
    // rounded half away from zero), or, with the Force forms, the whole
    // rectangle even beyond the raster (null when it is empty). A period
    // still open is ended first. Null when the context or bitmap cannot be
    // made.
    CDC* RasterizeBegin(CRect& rcCells);
    CDC* RasterizeBegin(CRect2D& rcMap);
    CDC* RasterizeBeginForce(CRect& rcCells);
    CDC* RasterizeBeginForce(CRect2D& rcMap);
    // The context for the current m_rcRaster.
    CDC* RasterizeBegin();
    // Releases the context and its bitmap; always 1.
    int RasterizeEnd();
    // m_rcThumb = (0, 0, 1600, height × 1600 / width) and m_dThumbScale =
    // 1600 / width; 1 (0, nothing changed, for a raster without width).
    int CalcuThumbSize();
    // Stored thumbnails are not kept: BuildThumb() empties m_aThumb; both
    // answer 0.
    int BuildThumb();
    int BuildThumb(CByteArray& aBytes);
    // Empties m_aThumb.
    void DeleteThumb();
    // Draws nothing; 0.
    int PaintThumb(CDC* pDC);

    // ---- statistics (DatasetRasterStatistics.cpp) ---------------------------------------
    // The stored extremes (maximum and minimum Z), whether valid or not; 1.
    int GetExtremum(double& dMax, double& dMin);
    // Computes the whole-grid extremes and stores them (no positions, no
    // progress).
    void CalculateExtremum();
    // The extremes of the grid and the positions (column, row) of the first
    // cell holding each, set only when both pointers are given. They are
    // stored in the dataset and its pyramid levels and marked valid only
    // when a cell holds a value; a grid of no-value cells answers the
    // no-value and (0, 0) and marks the stored extremes invalid. Images and
    // linked images answer 0 and 0. 0 when the dataset cannot be opened, a
    // block cannot be read or the user cancels: nothing is stored then.
    // With a region the base answers 0 and changes nothing; an engine may
    // override it with its own computation.
    virtual BOOL CalculateExtremum(double& dMax, double& dMin, CGeoRegion* pRegion = nullptr,
                                   CPoint* pMaxPos = nullptr, CPoint* pMinPos = nullptr, int bShowProgress = 0);
    // Count, sum and extremes of this dataset's cells whose centres lie on
    // valid cells of pMask (which is not opened). Nothing is stored. 0 when
    // this dataset cannot be opened, pMask or a position pointer is null, or
    // the user cancels.
    int CalculateExtremum(CDatasetRaster* pMask, int& nCount, double& dSum, double& dMax, double& dMin,
                          CPoint* pMaxPos, CPoint* pMinPos);

    // ---- value table (DatasetRasterValueTable.cpp) ---------------------------------------
    // Counts the cells of each value of an integer grid (1, 4, 8, 16 bits
    // and ipfLong) into the tabular dataset strName ("<name>_VAT" when
    // empty) of pDataSource (this dataset's when null), made or emptied:
    // fields "GridValue" and "GridCount", one record per value held in
    // increasing order, then the no-value with the cells not counted under a
    // value; for 1 bit the two records of 0 and 1 (a count may be 0) and no
    // no-value record, whatever the no-value. The data source owns the
    // table. Null, with an existing table untouched, for another pixel
    // format, a name held by another kind of dataset or by a table without
    // those two fields; null also when the dataset or table cannot be
    // opened or made, a record cannot be written (the table is left empty)
    // or the user cancels (the table is left empty).
    virtual CDatasetVector* BuildValueTable(CTvDataSource* pDataSource, const CString& strName,
                                            int bShowProgress);
    // The tabular dataset of that name (same defaults), or null.
    CDatasetVector* GetValueTable(CTvDataSource* pDataSource, const CString& strName);

    // ---- block table ------------------------------------------------------------------
    // Saves (unless a link kind) and deletes the block of a table slot; FALSE
    // for an empty slot or an index outside the table. Memory used is left
    // to the caller.
    BOOL UnloadBlock(long nIndex);
    // The number of modified blocks whose save failed as they were unloaded
    // (the block is dropped all the same). Writers that fill a dataset
    // through the block cache compare it before and after their work and
    // answer failure when it grew.
    long GetFailedSaveCount() const { return m_nFailedSaves; }
    long EstimateCachSizeByBlock(int nCol, int nRow, int nCols, int nRows);
    long EstimateCachSizeByPixel(int x, int y, int nWidth, int nHeight);
    // The bytes of the blocks CacheByGeoRef would ask for.
    long EstimateCachSizeByGeoRef(const CRect2D& rc);

    // ---- clip region ------------------------------------------------------------------
    // Copies the region (null empties it) into this dataset and every
    // pyramid level, marks them modified and saves their info; always 1.
    BOOL SetClipRegion(const CGeoRegion* pRegion);

    // ---- georeference --------------------------------------------------------------------
    // A null georeference is replaced in the header by (0, height, width, 0).
    CRect2D GetGeoReference();
    // Normalised; also set on every pyramid level; the transforms are
    // prepared again.
    void SetGeoReference(const CRect2D& rc);
    // From a world file: a name ending (blanks trimmed) in "TFW" or "QDW",
    // or in "DOM", in any case. FALSE, nothing changed, otherwise.
    BOOL SetGeoreferenceFromFile(CString strFile);
    void PrepareGeoRefrence();
    double GetResolutionX();
    double GetResolutionY();
    void XYToImg(double& x, double& y);
    void ImgToXY(double& x, double& y);
    void XYToImg(CPoint2D& ptIn, CPoint2D& ptOut);
    void ImgToXY(CPoint2D& ptIn, CPoint2D& ptOut);
    void XYToImg(CRect2D& rcIn, CRect2D& rcOut);
    void ImgToXY(CRect2D& rcIn, CRect2D& rcOut);
    int XToGrid(double x);
    int YToGrid(double y);
    void XYToGrid(const CPoint2D& pt, CPoint& cell);
    double GridToX(int nCol);
    double GridToY(int nRow);
    void GridToXY(const CPoint& cell, CPoint2D& pt);
    // Map units to the drawing target's units of the current view, and back.
    void XYToView(CRect2D& rcIn, CRect2D& rcOut);
    void ViewToXY(CRect2D& rcIn, CRect2D& rcOut);
    CString DumpInfo();

    // ---- codecs --------------------------------------------------------------------------
    // Encodes one block into pOut (room for EncodeBound bytes) and answers
    // the length: encMiniJpeg and encJpeg for 24-bit cells (encJpeg also 8-bit,
    // the fixed header left out), encZip, encPng; 0 when a JPEG stream came
    // out shorter than its header or the output did not fit; -1 for the
    // other encodings and formats. nCapacity < 0 means EncodeBound.
    static int Encode(CGeoImgBlock* pBlock, ImgPixelFormat nFormat, int nEncType, unsigned char* pOut,
                      unsigned char nQuality, long nCapacity = -1);
    // The room Encode may need for a block of that format and size.
    static long EncodeBound(ImgPixelFormat nFormat, int nEncType, long nRows, long nCols);
    // Decodes stored bytes into the block's cells: 1 on success; 0 for a
    // failed decode, an encoding or format it does not handle, and encNone
    // (which copies the bytes first).
    static int Decode(unsigned char* pData, int nLength, ImgPixelFormat nFormat, int nEncType, CGeoImgBlock* pBlock);

    // ---- pyramids --------------------------------------------------------------------------
    // Recomputes every pyramid level over a ground rectangle, level by level:
    // 1 when done or nothing to do; 0 without levels, for a kind other than
    // Image, Grid and DEM, or on cancel.
    int UpdatePyramids(const CRect2D& rc, int bShowProgress);

    // ---- mosaic and bands (DatasetRasterMosaic.cpp, DatasetRasterBands.cpp) -----------
    // Copies the source's cells into this raster wherever the two overlap on
    // the ground: each cell of this raster takes the source cell under its
    // centre (cells whose centre no source cell lies under keep their value).
    // Images copy colours, within the source's clip region when it meets the
    // source's bounds; grids and DEMs copy values whose truncation differs
    // from the source's no-value. Both must be of the same pixel format and
    // of matching kinds (Image with Image, Grid or DEM with Grid or DEM;
    // other kinds with anything); a mismatch stores log item 13267 at level
    // 8. Then the Z range is merged, the description saved and the pyramids
    // of the overlap brought up to date. 1 when copied; 0 for a null source,
    // a mismatch, a dataset that cannot be opened (13200 posted), bounds
    // that do not meet (or an overlap without a whole cell), or a cancel
    // (the cells written stay).
    int Append(CDatasetRaster* pSource, int bShowProgress);

    // The layout of a band file: btRawByte, a headerless file of width ×
    // height 8-bit samples, rows top to bottom. No other layout is read.
    enum BandType : int { btRawByte = 0 };
    // Fill one colour byte of every cell of a 24-bit image (red byte 2, green
    // byte 1, blue byte 0) from a band file, keeping the other two. 1 on
    // success; 0 when this is not a 24-bit image of a data source, the file
    // cannot be read or is not exactly width × height bytes, or the layout
    // is not btRawByte. The dataset is left open; its description is not
    // saved.
    int SetRedBand(CString strFile, BandType nBandType);
    int SetGreenBand(CString strFile, BandType nBandType);
    int SetBlueBand(CString strFile, BandType nBandType);
    // The same from an 8-bit raster of this raster's size, with progress.
    // 0 when the band is null, not 8-bit or of another size, or this raster
    // is not 24-bit. Both datasets are left open.
    int SetRedBand(CDatasetRaster* pBand);
    int SetGreenBand(CDatasetRaster* pBand);
    int SetBlueBand(CDatasetRaster* pBand);

protected:
    // The no-value as this raster's cells hold it (the rule at GetNoValue):
    // cut to the cell format in grids of 4 bits and more, the no-value
    // itself in images and in 1-bit rasters (where only 0 and 1 match a
    // cell).
    double GetCellNoValue() const;
    // True when a value read from a cell has no value: it lies within 1e-10
    // of the cell no-value, or of the no-value itself (what a grid cell
    // without a readable block answers), or is not a number.
    bool IsNoValueCell(double v) const;

    int IsValidBandData(CString strFile);
    // Also opens the two datasets when the data fits.
    int IsValidBandData(CDatasetRaster* pBand);

private:
    int SetBandFromFile(const CString& strFile, BandType nBandType, int nByte);
    int SetBandFromRaster(CDatasetRaster* pBand, int nByte);

public:
    // ---- grid colour set, re-encoding, clipping, erase and buffer --------------------
    // The dataset's grid colour set (owned by the dataset).
    CTvTerrianColorset* GetColorset() { return &m_gridColorset; }
    // Copies the colour set into m_gridColorset; always 1. Null builds the
    // default set: the terrain ramps, with the colour table (when there is
    // one) as the land ramp, over -11023 to 8848.400390625 with the water
    // level at 0 for a DEM, over the Z range with the water level at its
    // minimum for a Grid. Neither marks the dataset modified nor saves
    // anything.
    int SetGridColorset(CTvTerrianColorset* pColorset);
    // Re-encodes every stored block of an unencoded dataset (DatasetRasterEncode.cpp):
    // 1 on success; 0 when the dataset cannot be opened, already has an
    // encoding, cannot be copied aside, or a block cannot be rewritten (then
    // the old encoding, cells and pyramids are restored).
    int Encode(CElemDataEnc::encType encType, int bShowProgress);
    // Cuts to a rectangle into a new dataset of pTarget (DatasetRasterClip.cpp).
    CDatasetRaster* Clip(CRect2D rc, CTvDataSource* pTarget, CString strName);
    // Cuts to a polygon; cells outside it take the fill (grids: the no-value).
    CDatasetRaster* PolygonClip(CGeoRegion& region, CTvDataSource* pTarget, CString strName, COleVariant& fill,
                                int bShowProgress);
    // Marks with 2 every cell holding 0 within dRadius (ground units) of a
    // feature cell at the edge of its region (DatasetRasterBuffer.cpp).
    int Buffer(double dRadius);
    // Erases the cells under mask cells holding data: grids and DEMs get the
    // no-value, images the background colour.
    int EraseByGrid(CDatasetRaster* pMask, int bShowProgress);

    // ---- tiled image file (DatasetRasterQIT.cpp) ---------------------------------------
    // Writes the dataset, its palette and up to 15 pyramid levels to a tiled
    // image file, and beside it (extension "Xml") the data source's
    // coordinate system. Blocks are stored by the dataset's encoding where
    // the file can hold it (JPEG only for 8- and 24-bit cells), else zipped;
    // pixel formats 1, 4, 8, 16 and 24 bits. 1 when both files were written;
    // 0 otherwise, and the partial file is removed when a block cannot be
    // fetched or encoded, the file cannot be written, or on cancel. The file
    // or its side file being one an open data source of the program uses
    // refuses the export before anything is removed or written (0, nothing
    // posted, as for a file that cannot be written); so does
    // ExportSingleBandToQIT.
    int ExportQIT(const CString& strFile, int bShowProgress);
    // Writes byte nBand of each cell of a 24-bit (3 bands) or 32-bit (4
    // bands) image as an 8-bit JPEG-encoded image with its pyramid levels;
    // no side file. 1 when written; 0 for another format, a band out of
    // range or a failure (no file left).
    int ExportSingleBandToQIT(const CString& strFile, int nBand, int bShowProgress);

    // ---- appending image and grid files (DatasetRasterAppend.cpp) -------------------
    // Writes the cells of a file into this dataset, its upper-left cell at
    // the cell of rcTarget's upper-left corner (offsets rounded halves away
    // from zero); the dataset keeps its size, format and georeference. Rows
    // must come in the dataset's cell layout: TIFF and BMP images of the
    // dataset's pixel format, raw images into 24-bit datasets, grids into
    // 8-bit, 16-bit, 32-bit integer, float and double datasets (text grids:
    // 16-bit and wider). Cells holding the file's no-data value (TIFF grids,
    // a TIFF of bytes appended to a grid, BIL grids, USGS DEMs, Arc/Info
    // grids, the text grid's NODATA) take the dataset's no-value as its
    // cells hold it (see GetNoValue); the dataset's no-value itself never
    // changes. Rows that fall outside the dataset are refused one by one
    // (13103). At the end
    // the extremes are marked valid, the description saved and the pyramids
    // updated over rcTarget. 1 when done; 0 when the file (or a raw image's
    // ".ifo" or data file) cannot be opened or read as its kind, its cells
    // do not fit the dataset's layout, a text grid's header cannot be read,
    // the kind is unknown, or the dataset cannot be opened or has a
    // georeference of no width or height: then the dataset is left
    // untouched; 0 on cancel (rows written stay); -4 when a row cannot be
    // read (a reader's failure, a short raw row, a grid value that is
    // missing or no number). Each refusal and each row that cannot be read
    // logs one item (31335, unit "TvDatasetRaster") naming the file and the
    // reason: level 4 for a file that is missing or cannot be read (also the
    // dataset that cannot be opened), 8 for a kind, band count or cell
    // format the dataset cannot take, 2 for a georeference without area or
    // for a file (or raw side file) that an open data source of the program
    // uses (the reason "a file an open data source of this program uses";
    // nothing is opened). The kinds GDAL reads (TIFF, BMP, BIL, USGS DEM,
    // Arc/Info grid) may be named in GDAL's virtual file systems
    // ("/vsizip/a.zip/x.tif", "/vsigzip/", "/vsimem/", ...), as
    // CImgFile::OpenForRead reads them; such a name whose archive or other
    // file of the file system is one an open data source uses is refused as
    // that file is.
    int Append(const CString& strFile, const CRect2D& rcTarget, FileType nType, int bShowProgress);

    // A span of cells on a scan line.
    struct tagFillScanlineStruct {
        long nStart;
        long nCount;
    };

private:
    BOOL CheckParameters(CTvDataSource* pTarget, CString& strName, COleVariant& fill);
    CString TransString(CString& str);
    BOOL AdjastScanLine(CImgScanLine& line, ImgPixelFormat nFormat, long nLen, long nOffset);
    static int CompareInt(const void* a, const void* b);
    unsigned char CombineBytes(unsigned char a, unsigned char b, unsigned char n);
    BOOL GetNewRegion(CGeoRegion& region, CRect2D& rc);
    BOOL CombineScanLine(CImgScanLine& src, CImgScanLine& dst,
                         CArray<tagFillScanlineStruct, tagFillScanlineStruct&>& spans, long nLen, long nOffset);

public:
protected:
    // ---- cache internals -------------------------------------------------------------------
    unsigned long GetBestMemo();
    BOOL AdjustMemory();
    BOOL AdjustMemorySeq();
    BOOL AdjustMemoryRev();
    BOOL AdjustMemoryDual();
    BOOL AdjustMemoryProtect();
    // The block of a block row and column through the cache (every access
    // goes through it). bForce: load even when eviction fails (HitTest).
    CGeoImgBlock* FetchBlock(long nRow, long nCol, bool bForce);
    // Sizes the table from the header when it is not sized; FALSE for an
    // empty raster.
    BOOL SizeBlockTable();
    // Blocks of the linked images, cut out of the linked file at full
    // resolution (the blocks at the right and lower edges as wide and high
    // as the cells left); null without a reader, for a file of other than 1
    // or 3 bands, or when decoding fails. The block's bytes are added to
    // m_nMemoryUsed.
    CGeoImgBlock* LoadMrSIDBlock(long nRow, long nCol);
    CGeoImgBlock* LoadECWBlock(long nRow, long nCol);
    // Bands of the linked ECW image; 0 without a reader.
    int GetLinkBandCount();

    // ---- colours ------------------------------------------------------------------------------
    unsigned long ImageIndexToColor(long nValue);
    // The stored value of a colour in this dataset's format.
    unsigned long ColorToImageIndex(unsigned long nColor);

    // ---- block codec of this dataset -------------------------------------------------------------
    // Encodes a block by the dataset's encoding (and the outer zip layer of
    // a zipped dataset) into m_pCodecBuffer; answers the length, 0 or less
    // on failure.
    int EncodeBlock(CGeoImgBlock* pBlock);
    // Undoes the outer zip layer and the encoding into the block; 1 on
    // success, 0 when the bytes cannot be decoded (the block's cells are
    // then undefined and must not be used). The block's modified flag is
    // cleared.
    int DecodeBlock(CGeoImgBlock* pBlock, const unsigned char* pData, int nLength);
    // The older variant chosen by the info options: 0x40000 a complete JPEG
    // stream at quality 75, 0x10 the small JPEG codec at quality 85. pOut
    // holds EncodeBound bytes of that codec (encJpeg or encMiniJpeg).
    // Encode30 answers the length or -1; Decode30 1, or 0 when the bytes do
    // not decode or neither option is set.
    int Encode30(CGeoImgBlock* pBlock, unsigned char* pOut);
    int Decode30(unsigned char* pData, int nLength, CGeoImgBlock* pBlock);
    // Makes the codec buffer hold at least n bytes (contents zeroed).
    BOOL ReserveCodecBuffer(long n);

    // ---- pyramids -----------------------------------------------------------------------------
    void GetImgPyramidValue(ImgPixelFormat nFormat, int bHasPalette, unsigned long a, unsigned long b,
                            unsigned long c, unsigned long d, unsigned long& nOut);

public:
    // ---- members --------------------------------------------------------------------------
    CElemImgHeader m_imgHeader;
    CGeoImgBlocks m_blocks;  // row-major; null = not loaded
    CElemColorTable m_colorTable;
    CImgFileMrSID20* m_pMrSIDFile = nullptr;
    CImgFileECW* m_pECWFile = nullptr;
    long m_nNoValue = -9999;
    double m_dGridTranspData = -9999.0;
    double m_dGridTolerance = 0.0;
    CTvDatasets m_pyramidDatasets;  // owned
    MemoryAdjustMode m_nMemoryAdjustMode = mamSeq;
    unsigned long m_nMemoryUsed = 0;
    long m_nFailedSaves = 0;
    unsigned long m_nMemoryBudget = 0;
    CRect2D m_rcView;
    CRect2D m_rcViewImage;
    CRect2D m_rcViewDevice;
    CRect m_rcDrawPixels;
    CPoint m_ptViewOrigin;
    double m_dViewScale = 0.0;
    CPoint m_ptCellOffset;
    double m_dThumbScale = 0.0;
    CPoint2D m_ptResolution;
    CPoint2D m_ptCellToDevice;
    // A 108-byte BITMAPV4HEADER followed by 256 RGBQUAD entries.
    BYTE m_bmiPaint[108 + 256 * 4] = {};
    // A 40-byte BITMAPINFOHEADER followed by 256 RGBQUAD entries.
    BYTE m_bmiPaintInfo[40 + 256 * 4] = {};
    BOOL m_bUseInfoHeader = FALSE;
    CByteArray m_aThumb;
    CRect2D m_rcGeoRefCache;
    int m_bGeoRefPrepared = 0;
    CBitmap* m_pRasterBitmap = nullptr;
    CGdiObject* m_pRasterOldBitmap = nullptr;
    CDC* m_pRasterDC = nullptr;
    CRect m_rcRaster;
    unsigned char* m_pCodecBuffer = nullptr;
    long m_nCodecBufferSize = 0;
    CTvTerrianColorset m_gridColorset;
    CGeoImgBlock* m_pScratchBlock = nullptr;  // owned
    int m_nGridColorMode = 0;
    CArray<double, double>* m_pGridBreaks = nullptr;  // borrowed
    CArray<int, int>* m_pGridValues = nullptr;        // borrowed
    CDWordArray* m_pGridColors = nullptr;             // borrowed
    // The colour of a grid value that no unique value holds, and of every
    // cell under a colour mode other than 0 to 2: light grey 0xC0C0C0.
    COLORREF m_clrGridDefault = 0xC0C0C0;
    long m_clrNoValue = 0xFFFFFF;  // negative: transparent
    signed char m_nBrightness = 0;
    signed char m_nContrast = 0;
    unsigned char m_nTransparentTolerance = 0;
    CGeoRegion m_clipRegion;
    CPoints m_aClipPoints;
    CString m_strLinkPassword;
    CRect m_rcDraw;
    CRgn* m_pPrintClipRgn = nullptr;  // borrowed
    int m_bECWOutputBound = 0;
    CDatasetRaster* m_pBandDatasets[2] = {nullptr, nullptr};  // borrowed

private:
    // The block row and column of a cell and its position in the block;
    // shifts when the block size is a power of two (as it always is in
    // practice), divisions otherwise.
    void LocateCell(unsigned long x, unsigned long y, long& nRow, long& nCol, long& lx, long& ly) const
    {
        if (m_nBlockShift >= 0) {
            const unsigned long mask = (1ul << m_nBlockShift) - 1;
            nRow = static_cast<long>(y >> m_nBlockShift);
            nCol = static_cast<long>(x >> m_nBlockShift);
            lx = static_cast<long>(x & mask);
            ly = static_cast<long>(y & mask);
        } else {
            const unsigned long bs = static_cast<unsigned long>(GetBlockSize());
            nRow = static_cast<long>(y / bs);
            nCol = static_cast<long>(x / bs);
            lx = static_cast<long>(x % bs);
            ly = static_cast<long>(y % bs);
        }
    }
    // log2 of the block size when it is a power of two, else -1; set when
    // the block table is sized.
    int m_nBlockShift = -1;
};
