// Routes as values: a route names a linear dataset (line features or network
// arcs), carries a route ID and an ordered list of sections, each a piece of
// one line record between two positions. Path finding and the analyses of
// the network-analysis folder fill routes with the arcs they traverse; the
// route tools build them from datasets grouped by a route-ID field.
//
// Positions are percentages (0 to 100) of a line's length counted from its
// first vertex; TV_NO_MEASURE (-9999) stands for no measure.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "tvbase/Point2D.h"
#include "tvgeom/GeoLineM.h"

class CDatasetVector;
class CElemGeometry;
class CGeoLine;
class CTvRecordset;

// One piece of one line record.
class CGeoSection {
public:
    CGeoSection() = default;
    CGeoSection(const CGeoSection&) = default;
    CGeoSection& operator=(const CGeoSection&) = default;
    virtual ~CGeoSection() = default;

    // Both IDs equal and each of the four values within 1e-10 (the
    // difference strictly between -1e-10 and 1e-10).
    bool operator==(const CGeoSection& other) const;
    bool operator!=(const CGeoSection& other) const { return !(*this == other); }

    // ID of the line record the section lies on (the TvID of a line feature
    // or the arc ID of a network arc).
    long m_nLineID = -1;
    // ID of the route the section belongs to.
    long m_nRouteID = -1;
    // Measures at the section's start and end; -9999 for none.
    double m_dFromMeasure = -9999.0;
    double m_dToMeasure = -9999.0;
    // Start and end as percentages of the line's length from its first
    // vertex. The route tools write from <= to; the network analyses write
    // the pieces in the direction of travel, so there from may exceed to.
    double m_dFromPos = 0.0;
    double m_dToPos = 0.0;
};

// A route: a borrowed linear dataset, a route ID and owned sections, with
// the measured line last built from them. Any change of the dataset or of
// the sections (GetElementAt included, since the caller may write through
// it) makes the cached line stale; copies start stale.
class CGeoRoute {
public:
    // Where a route built from line records starts.
    enum RouteCoordPri {
        rcpRecordOrder = 0,  // records in recordset order, each as stored
        rcpLeftTop = 1,      // the line end nearest a corner of the dataset bounds
        rcpRightTop = 2,
        rcpLeftBottom = 3,
        rcpRightBottom = 4,
        rcpGivenPoint = 5  // nearest a point given by the caller; without one, as rcpLeftTop
    };

    CGeoRoute() = default;
    explicit CGeoRoute(CDatasetVector* pDataset) : m_pLinearDataset(pDataset) {}
    // Copies the dataset pointer, the route ID and the sections; the cached
    // line is not copied and the copy is stale.
    CGeoRoute(const CGeoRoute& other);
    // Takes the source's dataset pointer, route ID and sections; the cached
    // line stays as it was and the route becomes stale.
    CGeoRoute& operator=(const CGeoRoute& other);
    // Moves take the sections along as the copies take them (the moved-from
    // route keeps none); the target is stale.
    CGeoRoute(CGeoRoute&& other) noexcept;
    CGeoRoute& operator=(CGeoRoute&& other) noexcept;
    ~CGeoRoute() = default;

    // Same route ID, same dataset pointer and pairwise equal sections in
    // order; the cached lines are not compared.
    bool operator==(const CGeoRoute& other) const;
    bool operator!=(const CGeoRoute& other) const { return !(*this == other); }

    // ---- sections -------------------------------------------------------------------
    void SetLinearDataset(CDatasetVector* pDataset);
    CDatasetVector* GetLinearDataset() const { return m_pLinearDataset; }
    long GetRouteID() const { return m_nRouteID; }
    // Appends a copy and answers its index. The first section of an empty
    // route gives the route its ID; later ones are not checked.
    long Add(CGeoSection& section);
    // 0, changing nothing, when the section's route ID is not the route's;
    // otherwise stores a copy at the index (growing the route with default
    // sections up to it) and answers 1.
    int SetSectionAt(long nIndex, CGeoSection& section);
    // The index must lie in 0 .. count - 1.
    CGeoSection GetSectionAt(long nIndex) const;
    // A writable reference into the route (which becomes stale); the index
    // must lie in 0 .. count - 1.
    CGeoSection& GetElementAt(long nIndex);
    long GetSectionCount() const { return m_aSections.GetSize(); }
    // The index must lie in 0 .. count - 1.
    void RemoveSectionAt(int nIndex);
    // Removes every section; the route ID stays until the next Add.
    void RemoveAllSection();
    // Exactly nSize sections (new ones take the defaults); a negative size
    // is ignored.
    void SetSectionSize(long nSize);
    // TRUE (1) when the cached line does not reflect the dataset and sections.
    int IsLineStale() const { return m_bLineStale; }

    // ---- the measured line -------------------------------------------------------------
    // The cached line when current (the dataset is not read); otherwise
    // the full form below. A success stores the line and makes the route
    // current; a failure answers 0, leaves the caller's line and the cached
    // line as they were, and the route stale.
    int GetGeoLineM(CGeoLineM& line);
    // The route's geometry read from its linear dataset; only the first
    // argument is used, every measure is -9999. The sections are sorted by
    // line and start, and touching sections of one line that run with the
    // line are merged; every merged section gives one piece, and the pieces
    // join in the route's section order (a merged section stands where its
    // first section stood), whatever order the engine returns the records
    // in. A piece is appended in its own direction when its first point is
    // the last point gathered, reversed when its last point is; otherwise it
    // starts a new part, turned when its start (and not its end) meets the
    // next piece. A section whose start lies beyond its end gives the piece
    // from its start to its end, against the line. Positions on a line of
    // several parts run along all parts in stored order; a piece that spans
    // parts starts a new part where the line's parts do not touch.
    // The lines are found by the edge-ID field (role fsEdgeID); a dataset
    // without that field (a plain Line dataset) is read by "TvID". The
    // field's values must be unique: a repeated value answers 0 before any
    // line is read. 0 also without a dataset or a section, when a query
    // fails or when no piece could be made; the line is then untouched.
    int GetGeoLineM(CGeoLineM& line, const CString& strLengthField, double dStartMeasure, RouteCoordPri nCoordPri,
                    int bNoComputeM, int bAllowGap, CPoint2D* pStartPoint, double dTolerance);
    // A measured line from a recordset of line records (Line or Network),
    // independent of the sections; the recordset is read from its first
    // record and left open. Lines join end to end within dTolerance:
    //  - rcpRecordOrder: the records in order, each as stored;
    //  - the corner modes and rcpGivenPoint (the given point, or the
    //    left-top corner without one): the line end nearest the start
    //    point first, then each time the first remaining line with an end
    //    at the current end (at most 100 records).
    // A line that does not join ends the line (bAllowGap 0) or starts a new
    // part (bAllowGap non-zero; in the corner modes the line with the end
    // nearest the current end). Measures run from dStartMeasure, each line
    // adding its value of strLengthField; without a field the measures are
    // distances along the line from dStartMeasure. With bNoComputeM 0 the
    // points left without a measure get one from their measured neighbours.
    // 1 when a line was attempted (also when it stays empty); 0, with the
    // line untouched, for a null or empty recordset, a dataset other than
    // Line or Network (a LineM recordset included), or more than 100
    // records in a corner mode or rcpGivenPoint.
    int GetGeoLineM(CTvRecordset* pRecordset, CGeoLineM& line, const CString& strLengthField, double dStartMeasure,
                    RouteCoordPri nCoordPri, int bNoComputeM, int bAllowGap, CPoint2D* pStartPoint,
                    double dTolerance);

    // ---- kept for the interface: they do nothing and mark nothing --------------------
    int InerpolateMeasure(unsigned long nFrom, unsigned long nTo);
    int ExtrapolateMeasure(unsigned long nFrom, unsigned long nTo, CGeoLineM::TvHowToComputeMeasure nHow);
    void OffsetMeasure(double dOffset);
    double GetMAtDistance(double dDistance);
    void SetMAsDistance();
    double GetDistanceAtM(double dMeasure);
    CPoint2D GetCoordinateAtM(double dMeasure);
    int GetSubCurveAtM(CGeoLine& line, double dFromM, double dToM);
    void CaculateNoM();
    int InsertMAtDistance(double dMeasure, double dDistance);
    int ReversMOrder();
    int UpdataBy();
    int CalibrateBy();
    int Split();

protected:
    // Sorts sections by line ID, then start position (a strict weak order:
    // sections with equal keys keep no particular order).
    void q_Sort(CGeoSection* pSections, long nCount);
    // The index of a section of the line in sections sorted by q_Sort (any
    // one of several); -1 for a null array, a count below 1 or an absent ID.
    long FindIndex(long nLineID, CGeoSection* pSections, long nCount);
    // The SQL condition selecting the records whose field holds one of the
    // IDs (printed unsigned): "" for none, " F=12" for one, otherwise the
    // shorter of the list " F in(4,2,3) " and the ranges
    // " F BETWEEN 1 AND 10 OR  F=12 " (ties go to the ranges). The array is
    // left sorted ascending when it holds two or more IDs.
    CString BuildQueryFilter(CDWordArray& ids, CString strField);

    // One line's points into a measured point array of nCapacity points,
    // in its stored direction (bForward 1) or reversed (0): the first point
    // takes dStartMeasure, the last the start plus dLength (-9999 when
    // either is -9999), the others -9999. A later part that starts where
    // the previous one ends continues it; one that does not is dropped
    // with the rest (bAllowGap 0) or starts a new part (bAllowGap
    // non-zero); parts of fewer than two points are passed over. The point
    // count of each part goes to pPartCounts when given. Answers the number
    // of points written; -1 for a null or invalid line. dTolerance is not
    // used.
    long ConvertLineToM(CGeoLine* pLine, CPoint3D* pPoints, long nCapacity, double dStartMeasure, double dLength,
                        int bAllowGap, int bForward, double dTolerance, CArray<long, long>* pPartCounts = nullptr);
    // The point at a percent position along the line, its parts taken in
    // stored order (the gaps between them not counted), and through pVertex
    // the index (in GetPoints) of the vertex that starts the segment
    // holding it: 0 gives the first vertex and index 0, 100 the last vertex
    // and the index of the last segment; inside, the first segment whose end
    // lies strictly beyond the position (segments shorter than 1e-10 passed
    // over). A null line, a line of fewer than two points or a position
    // outside 0 to 100 gives (-9999, -9999) and leaves the index untouched.
    CPoint2D GetXYAtPos(CGeoLine* pLine, double dPos, long* pVertex);
    // Of the lines (their IDs are not used), the index of the line with the
    // end nearest the point, and in bAtFirst 1 when that end is its first
    // point, 0 when its last. The first line's last point wins a tie with
    // its first; later lines replace the best only when strictly nearer,
    // their first point tested before their last. -1 for more than 100 or
    // no lines.
    long GetNearestGeometry(const CArray<long, long>& ids, const CArray<CElemGeometry*, CElemGeometry*>& lines,
                            const CPoint2D& point, int& bAtFirst);
    // A corner of the bounds of the recordset's dataset (of the route's
    // linear dataset for a null recordset): rcpLeftTop (left, top) and so
    // on; (-1, -1) for the other values.
    CPoint2D GetRefPoint(CTvRecordset* pRecordset, RouteCoordPri nCoordPri);
    // 1 when the points lie within the tolerance.
    int IsPointsInTolerance(const CPoint2D& p, const CPoint2D& q, double dTolerance);

    // The dataset the sections name; borrowed (copies share it).
    CDatasetVector* m_pLinearDataset = nullptr;
    // The sections in route order.
    CArray<CGeoSection, CGeoSection&> m_aSections;
    // -1 until the first section is added.
    long m_nRouteID = -1;
    // The line last built from the sections.
    CGeoLineM m_LineM;
    // 1 while m_LineM does not reflect the dataset and sections.
    int m_bLineStale = 1;
};
