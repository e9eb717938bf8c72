// The overlay analyst: overlays a vector dataset (the source) with a region
// dataset, a single region, a recordset of regions or a line dataset, and
// writes the result into another dataset (the destination).
//
// A client constructs the analyst, configures it and calls an operation. The
// analyst keeps only borrowed pointers to datasets while an operation runs.
//
// State kept between calls. Besides its settings the analyst holds nothing of
// a call, but these settings change under the calls and then govern later
// calls on the same analyst:
//  - the source and region field lists (SetFieldSrc, SetFieldRegion): every
//    clip and erase entry, and EraseDatasets with three datasets, overwrites
//    them (the source list with the source's non-system field names, the
//    region list emptied) and leaves them set. While either list is not
//    empty, intersect, identity and union build their result fields from
//    the lists instead of from all fields;
//  - the show-progress flag (TRUE after construction): the clip and erase
//    entries by one region store their show-progress argument in it, and it
//    then decides whether later operations show their own dialog;
//  - the tolerance: while it lies strictly between -1e-10 and 1e-10, an entry
//    with a vector source adopts the source's fuzzy tolerance (resetting the
//    source's tolerances to their defaults first when that is below 1e-10).
//    An adopted tolerance stays for later calls, whatever their operands,
//    until SetTolerance stores a value above 1e-10;
//  - the clip-mode flag is raised only for the length of one clip or erase
//    call.
//
// Results: 1 when the operation ran to its end (a run that wrote nothing
// included), 0 on every failure and on cancel. Records already written stay
// in the destination; nothing is rolled back. Argument errors go to the log
// manager at level 2 (13141 null argument, 13124 repeated argument, 13104 a
// dataset that does not open); failures inside an operation are posted to
// the error object with the unit name "TvOverlayAnalyst".
//
// Result fields are named after their operand dataset, "_" and the operand
// field's name (the region operand's prefix gets "_1" when both operands
// have the same name). A result field that the destination neither creates
// nor already has ends the operation with 13113 before any record is
// written, a refused AddNew, field write or Update ends it with 13262, and a
// query of an operand that fails (the engine answers null) ends it with
// 13139.
//
// Progress: with a caller's progress control the operation sends it
// PBM_SETPOS positions (0, one per source record, 100) and shows no dialog;
// it cannot be cancelled then. Without one it shows its own cancellable
// dialog when the show-progress flag is set.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"

class CDatasetRaster;
class CDatasetVector;
class CGeoRegion;
class CProgressCtrl;
class CTvDataSource;
class CTvDataset;
class CTvFieldInfos;
class CTvRecordset;

namespace tv {
struct OverlayJob;
}

namespace tvtest {
class OverlayAccess;
}

class CTvOverlayAnalyst {
public:
    CTvOverlayAnalyst();
    virtual ~CTvOverlayAnalyst();

    CTvOverlayAnalyst(const CTvOverlayAnalyst&) = delete;
    CTvOverlayAnalyst& operator=(const CTvOverlayAnalyst&) = delete;

    // ---- settings ---------------------------------------------------------
    // Stores the value only when it is above 1e-10.
    void SetTolerance(double dTolerance);
    double GetTolerance() const { return m_dTolerance; }
    // Replace the list by the given names; answer the new number of names.
    long SetFieldSrc(const CStringArray& aNames);
    long SetFieldRegion(const CStringArray& aNames);
    // 0 (the caller's array untouched) while the list is empty; otherwise
    // the caller's array receives the names and the answer is 1.
    int GetFieldSrc(CStringArray& aNames) const;
    int GetFieldRegion(CStringArray& aNames) const;

    // ---- overlay by a region dataset -----------------------------------------
    // The source (point, line, network, measured line, region; intersect
    // also CAD) overlaid with the regions of pRegion into the empty, writable
    // pDest. bAllFields: all region fields (non-zero) or the region's TvID
    // only (0), when no field list is set. pProgress may be null.
    // Intersect gives a line lying on the outline shared by two regions to
    // both, whatever their storage order; the search for a line's regions
    // stops early only once pieces inside region interiors cover it (in an
    // operand whose regions overlap, a line inside the first region's
    // interior is not given to the others).
    int IntersectDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                          CProgressCtrl* pProgress);
    int IdentityDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                         CProgressCtrl* pProgress);
    // What of the source lies outside every region; the result carries the
    // source's non-system fields under their own names.
    int EraseDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest);
    // Two region datasets merged into one. Opens only the closed datasets
    // and closes them again.
    int UnionDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                      CProgressCtrl* pProgress);

    // ---- clip and erase --------------------------------------------------------
    // By a region dataset, through the intersection in clip mode.
    int ClipDatasets(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest);
    // By one region; bShowProgress becomes the analyst's show-progress flag.
    // These two create no field: a result record carries the values of the
    // source fields that pDest already has under the same name (make them
    // first, or use a by-dataset form, which creates the result fields).
    int ClipDatasets(CTvDataset* pSrc, CGeoRegion* pRegion, CTvDataset* pDest, int bShowProgress);
    int EraseDatasets(CTvDataset* pSrc, CGeoRegion* pRegion, CTvDataset* pDest, int bShowProgress);
    // By the regions of a recordset, in recordset order.
    int ClipDatasets(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest);
    int EraseDatasets(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest);

    // ---- overlay with a line dataset (B of type Line) --------------------------
    // What B's lines cover is taken out of A (points, lines, networks,
    // measured lines) into the empty, writable pDest: a point lying on a
    // line of B (within 1e-10) is dropped, a line loses the stretches it
    // shares with B's lines (within 1e-10). The result carries A's fields
    // prefixed with A's name. A B of another kind answers 0 with one log
    // item (level 8, unit "TvOverlayAnalyst") whose text names B and its
    // type; a dataset that does not open posts 13104 to the error object.
    int EraseLineDatasets(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest);
    // The stretches that B's lines share with A's measured lines, one record
    // per stretch and line of B, with both sides' fields (bAllFields: all
    // of B's fields, or its TvID only) and measures interpolated from A.
    // Point, line and network sources pass every check and answer 0
    // without a message.
    int IntersectLineDatasets(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, int bAllFields);
    // ---- overlay of route event tables -------------------------------------------
    // Event tables are attribute tables with an event description
    // (CDatasetVector::AddEvent): point events with one measure, line events
    // with a from- and a to-measure. Events are matched by their measures
    // alone and the results are written without geometry into R, an event
    // table whose own description names the measure fields it receives.
    // The carried fields are A's and B's (bAllFields: all of B's, or its
    // TvID only), prefixed with the datasets' names as in the other
    // overlays; a union with bAllFields 0 carries the two TvID fields only.
    //
    // Matching (measures within 1e-10 count as equal):
    //  - line events with line events: every B interval that overlaps A's by
    //    more than 1e-10, in either direction; the record gets the common
    //    part, in the direction of B's interval;
    //  - line events with point events: every B point strictly inside A's
    //    interval (its ends excluded);
    //  - point events with point events: the first B event at A's measure;
    //    an A event without one gives no record.
    // The unions write every event of both tables: the point union each A
    // event with every B event at its measure (or alone), then each B event
    // that no A event matches; the line union the common parts of each A
    // event with the B events that overlap it, then the parts of its
    // interval that none overlaps (A's fields only), then the parts of each
    // B event's interval that no A event overlaps (B's fields only), each
    // part in its own event's direction.
    //
    // A table whose events are fewer than 100 queries the other table once
    // per event, with the condition handed to its engine as a filter (field
    // names as the table stores them, written as its data source writes
    // names (CTvDataSource::QuoteFieldName: a plain name bare, any other
    // quoted); numbers in the C locale with 17
    // significant digits, negative ones in parentheses); with 100 events or
    // more it reads the other table once and matches in memory, with the
    // same records as a result. An infinite measure counts as the largest
    // number of its sign (+-DBL_MAX), in the matching and in the measures
    // written: an event from -inf to +inf covers every event. An event whose
    // measures are not numbers (null, text, NaN) is passed over.
    // A table refused by an entry posts the entry's message and logs an item
    // of the same id (level 2) naming the table and the reason: a B
    // (intersections) or an R without a description, or a measure field that
    // its table lacks, with 13169 (13130 from the unions); an A of the point
    // entry that holds neither point nor line events with 13138. An A of the
    // line entry that holds no line events posts nothing and only logs its
    // item (13138). An empty A or B ends the run with 13111, a failed query
    // with 13139 (records written so far stay).
    int IntersectLineEventDatasets(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest,
                                   int bAllFields);
    int IntersectPointEventDatasets(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest,
                                    int bAllFields);
    int UnionPointEventDatasets(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest, int bAllFields);
    int UnionLineEventDatasets(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest, int bAllFields);

    // ---- grid overlay ------------------------------------------------------------
    // Two float grids (pixel format 3200 or 6400, both the same) overlaid
    // cell by cell into a new Grid raster strName of pDataSource, which owns
    // it; null on failure. The grids are paired by whole-cell offsets (no
    // resampling) and must have cells of the same width and the same height,
    // each within 1 %; they are opened when closed and left open. A result
    // cell is A's no-value when A's cell holds A's no-value or B's cell holds
    // A's or B's own no-value (within 1e-10), else b + dFactor x a; the
    // result takes A's format, block size and no-value.
    //  - GridClip: the common part of the two grids (refused, 13152, when
    //    they do not share an area); the only one that a cancel stops (null,
    //    the partly filled result left in the data source);
    //  - GridErase: A, with A's no-value where B's extent covers it (dFactor
    //    is not used; B's values are not read);
    //  - GridIndentity: A, with the combined value where B covers it;
    //  - GridUnion: the smallest rectangle holding both, in A's cell size: the
    //    combined value where both cover a cell, the one grid's value where
    //    one does, A's no-value where none does.
    // Formats, cell sizes and georeferences that do not fit (no area, no
    // cells, a result too large to address), and a factor that is not a
    // finite number (all but GridErase), are refused before anything is
    // made, with one log item (unit "TvOverlayAnalyst") whose text names the
    // reason: level 8 for a cell format other than 3200 and 6400, 2 for the
    // others. The refusals of formats and cell sizes (no area and no cells
    // among them) also post 13152 to the error object, as the clip's
    // refusal of grids without a common area does, and their log item
    // carries id 13152 (the others, logged alone, id 0); a grid that does
    // not open logs 13104. A block or line that
    // cannot be read or written, or stored, deletes the result and answers
    // null.
    CDatasetRaster* GridClip(CDatasetRaster* pA, CDatasetRaster* pB, CTvDataSource* pDataSource, CString& strName,
                             double dFactor);
    CDatasetRaster* GridErase(CDatasetRaster* pA, CDatasetRaster* pB, CTvDataSource* pDataSource, CString& strName,
                              double dFactor);
    CDatasetRaster* GridIndentity(CDatasetRaster* pA, CDatasetRaster* pB, CTvDataSource* pDataSource,
                                  CString& strName, double dFactor);
    CDatasetRaster* GridUnion(CDatasetRaster* pA, CDatasetRaster* pB, CTvDataSource* pDataSource, CString& strName,
                              double dFactor);

    // Not offered: answer 0 for any arguments and report nothing.
    int UnionLineDatasets(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, int bAllFields);
    int IdentityLineDatasets(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, int bAllFields);

protected:
    // ---- intersect and identity workers -------------------------------------
    // Called by the entries with validated, open datasets and an empty,
    // writable destination.
    int IntersectRegions(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                         CProgressCtrl* pProgress);
    int IntersectLines(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                       CProgressCtrl* pProgress);
    int IntersectLineMs(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                        CProgressCtrl* pProgress);
    int IntersectPoints(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                        CProgressCtrl* pProgress);
    int IntersectCAD(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                     CProgressCtrl* pProgress);
    int IdentityRegions(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                        CProgressCtrl* pProgress);
    int IdentityLines(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                      CProgressCtrl* pProgress);
    int IdentityLineMs(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                       CProgressCtrl* pProgress);
    int IdentityPoints(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                       CProgressCtrl* pProgress);

    // ---- erase workers (by a region dataset) ---------------------------------
    int ErasePoints(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest);
    int EraseLines(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest);
    int EraseLineMs(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest);
    int EraseRegions(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest);

    // ---- clip and erase by one region ------------------------------------------
    // bErase 0 clips, non-zero erases; records are appended to pDest.
    int ClipLines(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase, int bShowProgress);
    int ClipLineMs(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase, int bShowProgress);
    int ClipRegions(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase, int bShowProgress);
    int ClipPoints(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase, int bShowProgress);
    int ClipPointZ(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase, int bShowProgress);
    int ClipText(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase, int bShowProgress);
    int ClipNetwork(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase, int bShowProgress);
    // CAD datasets, element by element: points, 3D points and texts kept or
    // dropped whole by their point (a text by its anchor), lines and regions
    // cut, a compound split into its elements (each surviving element a
    // record of its own, every piece with its own element's style). Runs
    // with its own tolerance: the source's fuzzy tolerance, else a
    // millionth of the larger side of the source's bounds.
    int ClipCAD(CDatasetVector* pSrc, CGeoRegion* pRegion, CDatasetVector* pDest, int bErase, int bShowProgress);

    // ---- overlay with a line dataset --------------------------------------------
    // Called by the entries with validated, open datasets. B is queried per
    // feature of A by the feature's bounds (a point: A's fuzzy tolerance
    // around it, taken once per call).
    int ErasePoint(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest);
    int EraseLine(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest);
    int EraseLineM(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest);
    int IntersectLineM(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, int bAllFields);
    // The shared stretches with both sides' fields, then the rest of each
    // measured line with A's fields only. No entry calls it.
    int IdentityLineM(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, int bAllFields);
    // Not offered: answer 0.
    int IntersectPoint(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, int bAllFields);
    int IntersectLine(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, int bAllFields);
    int IdentityPoint(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, int bAllFields);
    int IdentityLine(CDatasetVector* pSrc, CDatasetVector* pLines, CDatasetVector* pDest, int bAllFields);

    // ---- overlay of route event tables ------------------------------------------
    // Called by the entries with checked, open tables: line events with line
    // events, line events with point events, point events with point events.
    int IntersectLineEvents(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest, int bAllFields);
    int IntersectLineEvent(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest, int bAllFields);
    int IntersectPointEvent(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest, int bAllFields);

    // ---- clip and erase by a recordset of regions ------------------------------
    int ClipLines(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest, int bErase);
    int ClipLineMs(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest, int bErase);
    int ClipRegions(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest, int bErase);
    int ClipPoints(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest, int bErase);

private:
    friend class tvtest::OverlayAccess;

    // The tolerance rule: adopts the source's fuzzy tolerance unless the
    // tolerance is above 1e-10 or the source is null.
    void SetTolerance(CDatasetVector* pSrc);

    // The field lists of clip mode: the source's non-system field names (none
    // for a null source) and an empty region list.
    void UseSourceFieldsOnly(CDatasetVector* pSrc);

    // The clip and erase entries by one region and by a recordset of
    // regions, with the erase flag (0 clips, 1 erases).
    int ClipByRegion(CTvDataset* pSrc, CGeoRegion* pRegion, CTvDataset* pDest, int bErase, int bShowProgress);
    int ClipByRecordset(CDatasetVector* pSrc, CTvRecordset* pRegions, CDatasetVector* pDest, int bErase);

    // The result schema: the list of result fields with the positions of the
    // operand fields whose values they carry, created on pDest. pSrc and
    // pRegion may be null. In clip mode this is the clip-mode schema (the
    // listed source fields only, none when the list is empty). Otherwise,
    // while a field list is set, the listed-fields schema; otherwise every
    // field of the source but TvGeometry, and of the region operand all
    // fields (bAllFields) or its TvID only. Answers 1 when at least one
    // field is listed and every listed field is now a field of pDest; 0 for
    // a null pDest, an empty list, or a field that pDest neither created nor
    // had (the caller then ends before writing when the list is not empty).
    int CreateDestFeilds(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, int bAllFields,
                         CTvFieldInfos& infos, CWordArray& srcPositions, CWordArray& regionPositions);
    // The record loop's settings of a worker that overlays pSrc with an
    // operand (regions or lines), whose schema is the one above with the
    // operand and bAllFields.
    tv::OverlayJob OperandJob(CDatasetVector* pSrc, CDatasetVector* pOperand, CDatasetVector* pDest, int bAllFields,
                              CProgressCtrl* pProgress, UINT nTitle);
    // The fields named by the two lists, prefixed like the default schema,
    // created in one CreateFields call (or found on pDest already).
    int CreateDestFeildsWithVariable(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                     CTvFieldInfos& infos, CWordArray& srcPositions, CWordArray& regionPositions);
    // Clip mode: the fields named by the source list under their own names;
    // pRegion is not used and the region positions stay untouched.
    int CreateDestFeildsWithVariable2(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest,
                                      CTvFieldInfos& infos, CWordArray& srcPositions);
    // Positions among the dataset's fields (system fields included) of the
    // given names, TvGeometry and unknown names passed over. 0 (positions
    // untouched) for a null dataset or an unreadable field list; otherwise 1
    // when a position was found.
    int GetFieldIndex(CWordArray& positions, CDatasetVector* pDataset, CStringArray& names);
    // Shortens names of more than 30 bytes to 30, resolving clashes with
    // "_1" in the middle. No operation of the analyst calls it.
    void ModifyFieldName(CTvFieldInfos& infos);

    // The event intersections (A's and B's kinds, R holding B's kind) and
    // unions, after their entries' checks.
    int IntersectEvents(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest, int bAllFields,
                        bool bLineSrc, bool bLineEvents);
    int UniteEvents(CDatasetVector* pSrc, CDatasetVector* pEvents, CDatasetVector* pDest, int bAllFields, bool bLine);

    BOOL m_bShowProgress;
    CStringArray m_aFieldSrc;
    CStringArray m_aFieldRegion;
    BOOL m_bClipMode;
    double m_dTolerance;
};
