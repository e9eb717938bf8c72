// The margin generator: draws the margin of one sheet of the national
// topographic map series (frames, kilometre grid or graticule, decorations
// and texts) into a new CAD dataset of a data source.
//
// A client creates the object, configures it through the setters or lets one
// of the three Generate entries configure it, and receives the new dataset,
// which belongs to the data source. Nothing inside the library calls the
// class.
//
// Sheets. Eleven scales are served: 1:500, 1:1000 and 1:2000 (the
// large-scale sheets, whose bounds are plane coordinates in the units of the
// margin coordinate system) and 1:5000 to 1:1 000 000 (the series sheets,
// whose bounds are longitudes and latitudes in degrees). The sheet number,
// the adjoining sheets, the sheet size and the sheet projection follow from
// the scale and the bounds.
//
// Sheet numbers. Old standard: "J-50" (1:1 000 000), "J-50-A" (1:500 000),
// "J-50-[3]" (1:250 000), "J-50-5" (1:100 000), "J-50-5-A" (1:50 000),
// "J-50-5-A-1" (1:25 000), "J-50-5-(24)" (1:10 000), "J-50-5-(24)-A"
// (1:5000); the quarter letters A to D may be given as 甲乙丙丁. New
// standard: "J50", then the scale letter (B 1:500 000 to H 1:5000) and the
// sheet's row and column inside its 1:1 000 000 sheet as three digits each,
// printed "J50 D 001001" (blanks are ignored when a number is read). Row
// letters count 4 degrees of latitude from the equator (A 0-4 to V 84-88;
// the old standard also reads the row as a number, 1 to 22), columns 6
// degrees of longitude from 180 W (column 50 starts at 114 E); in the new
// standard the column always has two digits ("J05"). Large-scale sheets are
// numbered by the kilometre coordinates of their south-west corner,
// "3810.00-25.50" at 1:500 and "3810.0-25.5" at 1:1000 and 1:2000.
//
// Coordinate systems. The layouts compute in the margin coordinate system:
// the data source's own system when it is projected, else Gauss-Kruger on
// Beijing 1954 (3-degree zones at 1:5000 and 1:10 000, 6-degree zones from
// 1:25 000 to 1:500 000, false easting zone x 1 000 000 + 500 000) or, at
// 1:1 000 000, the conformal conic projection with the standard parallels 25
// and 47 and the central meridian 105. Generate re-centres a Gauss-Kruger
// system on the sheet's zone. The series sheets of 1:5000 to 1:500 000 are
// converted into the data source's system at the end (a data source with a
// planar system keeps the margin system's coordinates); the large-scale and
// the 1:1 000 000 sheets stay in the margin system.
//
// Paper sizes are millimetres on the printed sheet: k = scale x 10 / unit
// code coordinate units per millimetre (unit codes count tenths of a
// millimetre), and, on a series sheet, degrees at a point of the sheet
// (ConvertBLSize).
//
// Results and failures. Every failure is silent: the Generate entries answer
// null, MakeDefault, ParseBreadthName and the IsValid family 0; nothing is
// posted to the error object or the log. A call that is refused before the
// dataset is created creates nothing. Once the dataset exists, a refused
// write ends the layout, and a failed or cancelled final conversion (its
// progress window is the only one the generator shows) makes the entry
// answer null too; the dataset stays in the data source with what was
// written (a dataset whose recordset cannot be opened stays empty).
//
// The object may be reused for any number of sheets; the data source is
// borrowed and must stay open while a call runs. One object is used by one
// thread at a time.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "tvbase/Rect2D.h"
#include "tvproj/TvPJCoordSys.h"

class CDatasetVector;
class CElemGeometry;
class CGeoCompound;
class CGeoLine;
class CGeoRegion;
class CGeoText;
class CTvDataSource;
class CTvDataset;
class CTvRecordset;

namespace tvtest {
class MarginAccess;
}

class CTvMapMargin {
public:
    CTvMapMargin();
    CTvMapMargin(const CTvMapMargin& other);
    // Copies every setting; the data source is copied as a pointer.
    CTvMapMargin& operator=(const CTvMapMargin& other);
    virtual ~CTvMapMargin();

    // ---- entries ---------------------------------------------------------------
    // Each answers the new dataset, owned by the data source, or null.
    // By sheet number (either standard); bNewStandard chooses the form of the
    // stored number. On success strBreadthName is left as given.
    CTvDataset* Generate(CTvDataSource* pDataSource, const CString& strDatasetName, CString& strBreadthName,
                         int bNewStandard);
    // By scale and the south-west corner of the sheet (longitude 0 to 180
    // and latitude 0 to 90 above 1:2000). The show flags are kept.
    CTvDataset* Generate(CTvDataSource* pDataSource, const CString& strDatasetName, long nScale,
                         const CPoint2D& pntStart, int bNewStandard);
    // From the current settings.
    CTvDataset* Generate();

    // ---- set-up and validation ------------------------------------------------
    // The default sheet of a scale: south-west corner (102, 32) above 1:2000,
    // (0, 0) below; all show flags, zone number 12, the scale's grid spacing
    // and contour interval, the margin system for the data source. The
    // segment count is kept; neither the data source nor the dataset name is
    // stored. 1, or 0 for an invalid scale.
    int MakeDefault(CTvDataSource* pDataSource, long nScale, int bNewStandard);
    // Sets the object to the sheet a number names (scale, bounds, canonical
    // number in the chosen standard, all show flags, margin system, the
    // per-scale defaults and the adjoining names). 0 for a number that
    // cannot be read or names no valid sheet; a number that cannot be read
    // changes nothing, one whose sheet fails the bounds test leaves the
    // parsed scale and bounds.
    int ParseBreadthName(CTvDataSource* pDataSource, const CString& strBreadthName, int bNewStandard);

    // The data source is set, the dataset name is not empty, and the scale,
    // the bounds and the margin system are valid.
    int IsValid();
    // One of the eleven scales.
    int IsValidScale(long nScale) const;
    // Large-scale sheets: the bounds have the sheet size (or any size when
    // the sheet size is (0, 0)); with breadth type 2 any bounds with area.
    // Series sheets: the bounds have the sheet size, lie within longitude
    // -180 to 180 and latitude 0 to 90 (edges at -180, 180 and 90 excluded)
    // and sit on the sheet grid (left / width and bottom / height whole
    // within 1e-8).
    int IsValidBounds(CRect2D& rcBounds);
    // Large scales: a planar or a projected system; series scales: a
    // projected one. A projected system must also be one that projects.
    int IsValidPJCoordSys(const CTvPJCoordSys& coordSys) const;

    // The number of the sheet at the bounds' south-west corner.
    CString GetDefaultBreadthName();
    // Sheet size of a scale: degrees above 1:2000; coordinate units of the
    // margin system at 1:500 to 1:2000 (50 cm by 40 cm of paper for breadth
    // type 0, 50 cm by 50 cm for type 1). (0, 0) for breadth type 2, for
    // any other scale, and at large scales without a coordinate unit.
    CSize2D GetBreadthSize(long nScale);
    // The eight adjoining sheet numbers of the current bounds (NW, N, NE, W,
    // E, SW, S, SE); "" beyond latitude 88 or south of the equator, and
    // eight "" at large scales.
    void FillNeighborTableName();
    // Re-centres a Gauss-Kruger margin system of 1:5000 to 1:500 000 on the
    // zone of the bounds' west edge (a zone-prefixed false easting follows
    // the zone); any other system is left alone. The system's name becomes
    // "".
    void MakeRightPrj();

    // Degrees as texts: a sign and whole degrees, whole minutes, seconds with
    // two decimals at most (trailing zeros dropped: "12.5", "7"). Seconds that
    // would print as 60 carry into the minutes, 60 minutes into the degrees.
    // With bMark: minutes of two digits, whole seconds of two digits, and
    // the marks ° ′ ″ appended.
    static void DegreeToDMS(double dDegree, CString& strDegree, CString& strMinute, CString& strSecond, int bMark);
    // |degrees| + minutes / 60 + seconds / 3600, negative when the degree
    // text begins with "-"; degrees and minutes are read as whole numbers.
    static void DMSToDegree(const CString& strDegree, const CString& strMinute, const CString& strSecond,
                            double& dDegree);

    // ---- accessors ------------------------------------------------------------
    long GetScaleType() const { return m_nScaleType; }
    // Stored as given.
    void SetScaleType(long nScale) { m_nScaleType = nScale; }
    CRect2D GetMapBounds() const { return m_rcMapBounds; }
    // Above 1:2000 the sheet number follows the bounds' south-west corner;
    // the adjoining names are not recomputed.
    void SetMapBounds(const CRect2D& rcBounds);
    // The bounds of the current scale's sheet size with this south-west
    // corner.
    void SetMapStartPos(const CPoint2D& pnt);
    void GetPJCoordSys(CTvPJCoordSys& coordSys) const { coordSys = m_PJCoordSys; }
    void SetPJCoordSys(const CTvPJCoordSys& coordSys) { m_PJCoordSys = coordSys; }
    // The data source's system (nothing without a data source).
    void SetPJCoordSys(CTvDataSource* pDataSource);
    CTvDataSource* GetDataSource() const { return m_pDataSource; }
    void SetDataSource(CTvDataSource* pDataSource) { m_pDataSource = pDataSource; }
    CString GetDatasetName() const { return m_strDatasetName; }
    void SetDatasetName(const CString& strName) { m_strDatasetName = strName; }
    CString GetBreadthName() const { return m_strBreadthName; }
    // Stores the text as given (it is printed as it is); the flag is unused.
    void SetBreadthName(const CString& strName, int bNewStandard);
    CString GetMapName() const { return m_strMapName; }
    void SetMapName(const CString& str) { m_strMapName = str; }
    CString GetAuthor() const { return m_strAuthor; }
    void SetAuthor(const CString& str) { m_strAuthor = str; }
    CString GetInformation() const { return m_strInformation; }
    void SetInformation(const CString& str) { m_strInformation = str; }
    CString GetPublisher() const { return m_strPublisher; }
    void SetPublisher(const CString& str) { m_strPublisher = str; }
    double GetKMGridDist() const { return m_dKMGridDist; }
    void SetKMGridDist(double d) { m_dKMGridDist = d; }
    double GetVertKMGridDist() const { return m_dVertKMGridDist; }
    void SetVertKMGridDist(double d) { m_dVertKMGridDist = d; }
    double GetElevInterval() const { return m_dElevInterval; }
    void SetElevInterval(double d) { m_dElevInterval = d; }
    double GetMeridianAngle() const { return m_dMeridianAngle; }
    void SetMeridianAngle(double d) { m_dMeridianAngle = d; }
    double GetMagnetAngle() const { return m_dMagnetAngle; }
    void SetMagnetAngle(double d) { m_dMagnetAngle = d; }
    long GetSegmentCount() const { return m_nSegmentCount; }
    // Only a count above 0 is stored.
    void SetSegmentCount(long nCount);
    long GetBigScaleCoordSysType() const { return m_nBigScaleCoordSysType; }
    void SetBigScaleCoordSysType(long n) { m_nBigScaleCoordSysType = n; }
    long GetBigScaleKMGridType() const { return m_nBigScaleKMGridType; }
    void SetBigScaleKMGridType(long n) { m_nBigScaleKMGridType = n; }
    long GetBigScaleZoneNumber() const { return m_nBigScaleZoneNumber; }
    void SetBigScaleZoneNumber(long n) { m_nBigScaleZoneNumber = n; }
    long GetBigScaleBreadthType() const { return m_nBigScaleBreadthType; }
    // Stores the type; when the sheet size of the current scale is then
    // positive, the bounds keep their south-west corner and take that size.
    void SetBigScaleBreadthType(long nType);
    int IsNewStandard() const { return m_bNewStandard; }
    // A change of standard rewrites a sheet number that is set, of valid
    // bounds above 1:2000, in the new standard.
    void SetNewStandard(int bNewStandard);
    // Empties the array and appends the eight names.
    void GetNeighborTableName(CStringArray& aNames) const;
    // Overwrites the first names, at most eight.
    void SetNeighborTableName(const CStringArray& aNames);

    // Show flags: a setter sets its bit for any non-zero argument; a getter
    // answers 0 or 1.
    int IsShowScale() const { return GetShowFlag(0); }  // scale texts and bar
    void SetShowScale(int b) { SetShowFlag(0, b); }
    int IsShowMapName() const { return GetShowFlag(1); }
    void SetShowMapName(int b) { SetShowFlag(1, b); }
    int IsShowInformation() const { return GetShowFlag(2); }
    void SetShowInformation(int b) { SetShowFlag(2, b); }
    int IsShowAuthor() const { return GetShowFlag(3); }
    void SetShowAuthor(int b) { SetShowFlag(3, b); }
    int IsShowPublisher() const { return GetShowFlag(4); }
    void SetShowPublisher(int b) { SetShowFlag(4, b); }
    int IsShowGrid() const { return GetShowFlag(5); }  // kilometre grid or graticule
    void SetShowGrid(int b) { SetShowFlag(5, b); }
    int IsShowNeighborTable() const { return GetShowFlag(6); }  // adjoining-sheet chart
    void SetShowNeighborTable(int b) { SetShowFlag(6, b); }
    int IsShowAltimeter() const { return GetShowFlag(7); }  // height table
    void SetShowAltimeter(int b) { SetShowFlag(7, b); }
    int IsShowDepthGauge() const { return GetShowFlag(8); }
    void SetShowDepthGauge(int b) { SetShowFlag(8, b); }
    int IsShowSlopeRuler() const { return GetShowFlag(9); }
    void SetShowSlopeRuler(int b) { SetShowFlag(9, b); }
    int IsShowNeighborKMGrid() const { return GetShowFlag(10); }  // ticks of the adjoining zone
    void SetShowNeighborKMGrid(int b) { SetShowFlag(10, b); }
    int IsShowThreeNorthGraph() const { return GetShowFlag(11); }
    void SetShowThreeNorthGraph(int b) { SetShowFlag(11, b); }

private:
    friend class tvtest::MarginAccess;

    int GetShowFlag(int nBit) const { return (m_nShowFlags >> nBit) & 1u ? 1 : 0; }
    void SetShowFlag(int nBit, int b);
    bool IsBigScale() const { return m_nScaleType <= 2000; }

    // ---- per-scale defaults ------------------------------------------------------
    // Each first sets its zero (segment count 1), then the value of the
    // current scale.
    void MakeDefaultKMGridDist();
    void MakeDefaultElevInterval();
    void MakeDefaultSegmentCount();

    // ---- sheet numbering ---------------------------------------------------------
    // The number of the sheet of the current scale holding the position, in
    // the current standard; "" at latitude 88 and above, or below 0. A longitude
    // between 180 and 360 counts as x - 360.
    CString GetBreadthNameFromPos(double x, double y);
    // "B" (1:500 000) to "H" (1:5000); "" for other scales.
    CString GetScaleFlag(long nScale) const;
    long GetScaleTypeFromFlag(char chFlag) const;

    // ---- sheet projections -------------------------------------------------------
    // The margin system for the current scale and bounds: the data source's
    // when it fits the scale, else the default sheet projection.
    void MakeDefaultPJCoordSys(CTvDataSource* pDataSource);
    // Converts a finished dataset from the margin system into the data
    // source's. 1 when converted, or when the data source's system is planar
    // (the coordinates stay in the margin system); 0 when the conversion
    // failed or was cancelled.
    int RectifyPJCoordinate(CDatasetVector* pDataset);
    // A size in paper millimetres at a geographic point, in place, as
    // degrees (coordinate units at large scales); never negative. 0, size
    // unchanged, for empty bounds, a scale below 500, an unfit margin system
    // or a point that does not project.
    int ConvertBLSize(const CPoint2D& pnt, CSize2D& size);

    // ---- frames ------------------------------------------------------------------
    // The inner frame: the bounds' rectangle at large scales; on series
    // sheets each edge in m_nSegmentCount pieces (at 1:1 000 000 the sides
    // are single pieces), projected into the margin system. 0 for a segment
    // count below 1 or an unfit margin system.
    int GenerateInBox(CGeoLine& line);
    // The outer frame as a closed line dDist paper millimetres outside the
    // inner frame.
    int GenerateOutBox(CGeoLine& line, double dDist);
    // The outer frame as a band between dDist and dDist - dWidth millimetres
    // outside the inner frame.
    int GenerateOutBox(CGeoRegion& region, double dDist, double dWidth);

    // ---- grids -------------------------------------------------------------------
    // Each writes its objects into the recordset and answers 1, or 0 before
    // writing anything when a precondition fails.
    // Crosses of the large-scale kilometre grid with arms of dArm mm.
    int GenerateCrossKMGrid(CTvRecordset* pRecordset, double dArm);
    // The kilometre grid: plain lines at large scales; on series sheets the
    // projected grid carried dMargin mm into the margin, with labels
    // dTextSize mm high (full labels at the ends of horizontal lines moved
    // dOffset mm outwards).
    int GenerateKMGrid(CTvRecordset* pRecordset, double dTextSize, double dMargin, double dOffset);
    // Ticks and labels of the adjoining Gauss-Kruger zone's grid on the
    // outline dDist mm outside the inner frame, none within dMidGap mm of a
    // side's middle.
    int GenerateNeighborKMGrid(CTvRecordset* pRecordset, double dDist, double dTextSize, double dMidGap);
    // Parallels and meridians inside the sheet every dLatStep and dLonStep
    // degrees.
    int GenerateBLGrid(CTvRecordset* pRecordset, double dLonStep, double dLatStep);

    // ---- the common frame of the layouts -----------------------------------------
    // One layout run: the inner frame, the CAD dataset under the dataset
    // name, a recordset on it, the inner frame as the first record, the two
    // fonts, the outer band (dBandDist, dBandWidth) and, when dLineDist is
    // above 0, the outer line, each when built; then pfnContent writes the
    // layout's own objects; then, with bConvert, RectifyPJCoordinate; then
    // the recordset is released and the bounds computed. Null when the inner
    // frame, the dataset or the recordset cannot be made, after a refused
    // write and after a failed or cancelled conversion.
    typedef void (CTvMapMargin::*LayoutContent)(CTvRecordset* pRecordset);
    CTvDataset* GenerateLayout(double dBandDist, double dBandWidth, double dLineDist, int bConvert,
                               LayoutContent pfnContent);
    // Writes one object (AddNew, Update). After the first refused write the
    // layout writes nothing more and answers null.
    void WriteGeometry(CTvRecordset* pRecordset, CElemGeometry& geometry);

    // ---- layouts -----------------------------------------------------------------
    // Each runs the common frame with its own outer frames and content.
    CTvDataset* Generate500();
    CTvDataset* Generate1000();
    CTvDataset* Generate2000();
    CTvDataset* GenerateBigScale(double dDist, double dWidth);
    CTvDataset* Generate5000();
    CTvDataset* Generate10000();
    CTvDataset* Generate25000();
    CTvDataset* Generate50000();
    CTvDataset* Generate100000();
    CTvDataset* Generate250000();
    CTvDataset* Generate500000();
    CTvDataset* Generate1000000();
    // What each layout writes after its outer frames.
    void WriteBigScaleContent(CTvRecordset* pRecordset);
    void Write5000Content(CTvRecordset* pRecordset);
    void Write10000Content(CTvRecordset* pRecordset);
    void Write25000Content(CTvRecordset* pRecordset);
    void Write50000Content(CTvRecordset* pRecordset);
    void Write100000Content(CTvRecordset* pRecordset);
    void Write250000Content(CTvRecordset* pRecordset);
    void Write500000Content(CTvRecordset* pRecordset);
    void Write1000000Content(CTvRecordset* pRecordset);

    // ---- decorations and texts used by the layouts --------------------------------
    int GenerateText(CTvRecordset* pRecordset, int nAnchor, double dOffsetX, double dOffsetY, const CString& strText,
                     double dWidth, double dHeight, const CString& strFontName, unsigned long nColor, long nAngle,
                     unsigned int nAlign, int bBold, int bShiftLeft);
    int GenerateNeighborTable(CTvRecordset* pRecordset, CPoint2D pntCorner, double dOffsetX, double dOffsetY,
                              double dCellWidth, double dCellHeight, CString strFontName, double dTextSize);
    int GenerateNeighborName(CTvRecordset* pRecordset, double dTextSize, double dDistance, double dAdjust);
    int GenerateStripText(CTvRecordset* pRecordset, CPoint2D pntCentre, double dWidth, double dHeight,
                          const CString& strText);
    int GenerateSlopeRuler(CTvRecordset* pRecordset, double dOffsetX, double dOffsetY, double dNoteSize,
                           double dLabelSize);
    int GenerateSlopeRuler(CTvRecordset* pRecordset, double dOffsetX, double dOffsetY, double dNoteSize,
                           double dLabelSize, CPoint2D pntBase, double dShiftX, double dShiftY, int nSwitchSlope);
    int GenerateThreeNorthGraph(CTvRecordset* pRecordset, double dMagnetAngle, double dMeridianAngle,
                                double dOffsetX, double dOffsetY, double dSpread, double dLength, double dTextSize);
    // One slope ruler drawn from its plan (origin, paper size, notes).
    struct SlopeRulerPlan;
    int DrawSlopeRuler(CTvRecordset* pRecordset, const SlopeRulerPlan& plan);
    int GenerateArrow(CGeoCompound* pCompound, CPoint2D pntTip, CPoint2D pntTail, double dAngle);
    int GenerateArcText(CGeoCompound* pCompound, CString strDegree, CString strMinute, CPoint2D pnt1,
                        CPoint2D pnt2, CPoint2D pnt3, double dHeight);

    // ---- paper millimetres, writing and the layouts' shared elements ---------------
    // Coordinate units of the margin system per paper millimetre (scale x 10
    // / unit code); 0 without a unit.
    double GetPaperFactor() const;
    // (mx, my): the degrees of longitude and latitude that one paper
    // millimetre covers at a point of a series sheet. FALSE when the size
    // cannot be converted (the element that needs it is left out).
    BOOL GetMillimetre(const CPoint2D& pnt, CSize2D& mm);
    // Projects a geometry made in degrees into the margin system and writes
    // it; one that does not project is not written.
    void WriteProjected(CTvRecordset* pRecordset, CElemGeometry& geometry);
    // Projects a geometry made with new and hands it to the compound; one
    // that does not project is deleted.
    void AddProjected(CGeoCompound& compound, CElemGeometry* pGeometry);
    // A text of the series layouts in degrees: width 0, height dHeight mm
    // (x my), colour 0, angle 0, no effects, no style; projected. FALSE when
    // it cannot be made or projected.
    BOOL MakeSeriesText(CGeoText& text, const CPoint2D& pnt, const CString& strText, double dHeight,
                        const CSize2D& mm, const CString& strFont, unsigned int nAlign, int bBold);
    // The eight groups of corner coordinates of a series sheet. Forms of
    // the longitude and latitude groups: 0 degree, minute and second texts;
    // 1 the degree and the minute joined with the second; 2 the degree and
    // the minute.
    void WriteCornerLabels(CTvRecordset* pRecordset, int nLonForm, int nLatForm);
    // Eight lines of dLength mm continuing the frame's edges out of its
    // corners.
    void WriteCornerMarks(CTvRecordset* pRecordset, double dLength);
    // The publisher laid down a vertical guide line dDist mm west of the
    // west edge, dStep mm per character after the first, ending level with
    // the south edge; dHeight mm high.
    void WritePublisher(CTvRecordset* pRecordset, double dDist, double dStep, double dHeight);
    // "1:%d" of the scale with its digits grouped by threes ("1:5 000",
    // "1:1 000 000").
    CString GetSpacedScaleText() const;
    // The frame graduation and the filled scale bar of 1:25 000 to
    // 1:100 000; the subdivided scale bar of 1:5000 and 1:10 000.
    void WriteFrameGraduation(CTvRecordset* pRecordset);
    void WriteFilledScaleBar(CTvRecordset* pRecordset);
    void WriteLinedScaleBar(CTvRecordset* pRecordset);
    // What the 1:5000 and 1:10 000 layouts, and the 1:25 000 to 1:100 000
    // layouts, write after their outer frames.
    void WriteLargeSeriesContent(CTvRecordset* pRecordset);
    void WriteMiddleSeriesContent(CTvRecordset* pRecordset);
    // The corner coordinates of a large-scale sheet.
    void WriteBigScaleCornerLabels(CTvRecordset* pRecordset);
    // A two-point line from a to b (degrees) in the plain style, projected
    // and written.
    void WriteSegment(CTvRecordset* pRecordset, CGeoLine& line, const CPoint2D& a, const CPoint2D& b);
    // A text of the series layouts (MakeSeriesText), projected and written.
    void WriteSeriesText(CTvRecordset* pRecordset, CGeoText& text, const CPoint2D& pnt, const CString& strText,
                         double dHeight, const CSize2D& mm, const CString& strFont, unsigned int nAlign, int bBold);
    // The same, added to a compound.
    void AddSeriesText(CGeoCompound& compound, const CPoint2D& pnt, const CString& strText, double dHeight,
                       const CSize2D& mm, const CString& strFont, unsigned int nAlign, int bBold);

    // ---- the 1:250 000 to 1:1 000 000 sheets ----------------------------------------
    // Ticks every minute along the 1:250 000 frame, pointing into the map
    // face, with the minute labels outside it.
    void WriteMinuteGraduation(CTvRecordset* pRecordset);
    // The scale bar of 1:250 000 (90 mm), 1:500 000 (80 mm) or 1:1 000 000
    // (110 mm): base line, ticks, fill and labels in one compound.
    void WriteSmallScaleBar(CTvRecordset* pRecordset);
    // The sheet numbers, map names, publisher, author, chart title and
    // information of the three layouts, each by its flag.
    void WriteSmallScaleTexts(CTvRecordset* pRecordset);
    // Whether the graticule graduation is drawn: the grid flag, and a
    // segment count above 10 or a margin system that is not geographic.
    bool IsGraduationShown() const;
    // Ticks on the frame edges and marks on the interior lines of the
    // graticule (1:500 000 every 30", 1:1 000 000 every 5').
    void WriteGraticuleGraduation(CTvRecordset* pRecordset);
    // The height and depth table below the south-west corner, with its
    // titles.
    void WriteAltimeter(CTvRecordset* pRecordset);
    // Degree and minute labels of the 1:500 000 graticule.
    void WriteGraticuleLabels(CTvRecordset* pRecordset);
    // Whole-degree labels of the 1:1 000 000 graticule.
    void WriteDegreeLabels(CTvRecordset* pRecordset);
    // The zone letters (rows) and digits (columns) of the 1:1 000 000 sheet
    // in circles outside the frame.
    void WriteZoneLetters(CTvRecordset* pRecordset);

    // ---- settings ------------------------------------------------------------------
    CRect2D m_rcMapBounds;            // degrees above 1:2000, plane units below
    long m_nScaleType;                // scale denominator
    CTvPJCoordSys m_PJCoordSys;       // the margin coordinate system
    int m_bNewStandard;               // 1 new-standard sheet numbers, 0 old
    CString m_strBreadthName;         // sheet number printed on the sheet
    CString m_strMapName;
    CString m_strInformation;
    CString m_strAuthor;
    CString m_strPublisher;
    CStringArray m_aNeighborTableName;  // NW, N, NE, W, E, SW, S, SE
    CTvDataSource* m_pDataSource;     // borrowed
    CString m_strDatasetName;
    double m_dElevInterval;           // contour interval, metres
    double m_dKMGridDist;             // kilometre grid spacing, km
    double m_dVertKMGridDist;         // second spacing of large-scale sheets, km
    long m_nSegmentCount;             // pieces per edge of a series frame
    unsigned int m_nShowFlags;        // 12 bits, see the accessors
    long m_nBigScaleCoordSysType;
    long m_nBigScaleKMGridType;       // 0 crosses, 1 full grid
    long m_nBigScaleZoneNumber;
    long m_nBigScaleBreadthType;      // 0 50x40 cm, 1 50x50 cm, 2 free bounds
    double m_dMeridianAngle;          // grid line against true north, degrees
    double m_dMagnetAngle;            // magnetic against true north, degrees

    // ---- working state of one layout run (not settings, not copied) -----------------
    CString m_strBoldFont;    // message 13158
    CString m_strPlainFont;   // message 13159
    bool m_bWriteRefused;
};
