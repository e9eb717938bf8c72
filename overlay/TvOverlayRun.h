// The record loop that the overlay workers share, and its parts: progress
// reporting, the recordsets held during a run, the regions of the operand
// (cached or queried per feature) and the writing of result records.
//
// Internal to the overlay units; clients use CTvOverlayAnalyst.
#pragma once

#include "afx/Collections.h"
#include "afx/OleVariant.h"
#include "afx/WinTypes.h"
#include "datamodel/TvFieldInfo.h"
#include "tvbase/Rect2D.h"
#include "tvgeom/ElemDatasetInfo.h"
#include "tvgeom/TvElement.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class CDatasetVector;
class CElemGeometry;
class CGeoLine;
class CGeoRegion;
class CProgressCtrl;
class CTvDlgProgressEx;
class CTvRecordset;

namespace tv {

// A region operand with fewer objects is read into memory once per run; a
// larger one is queried per feature by the feature's bounds.
constexpr long kOverlayCacheThreshold = 500;
// The cursor type of every overlay query (static).
constexpr long kOverlayCursorType = 3;

// Posts a failure to the error object under the analyst's unit name.
void PostOverlayError(UINT nId, int nLine);

// Stores an argument error in the log manager (level 2).
void LogArgument(UINT nId);

// The entries' first checks of three datasets: null arguments (13141) and one
// dataset given twice (13124), to the log. True when they pass.
bool CheckOperands(CDatasetVector* pSrc, CDatasetVector* pOperand, CDatasetVector* pDest);

// The destination must be writable (13109) and empty (13125), posted to the
// error object; bEmptyFirst asks for emptiness first. True when it is.
bool CheckResult(CDatasetVector* pDest, bool bEmptyFirst = false);

// Raises the analyst's clip-mode flag and lowers it when the call leaves,
// whichever way it does.
class ClipModeScope {
public:
    explicit ClipModeScope(BOOL& bFlag) : m_bFlag(bFlag) { m_bFlag = TRUE; }
    ~ClipModeScope() { m_bFlag = FALSE; }
    ClipModeScope(const ClipModeScope&) = delete;
    ClipModeScope& operator=(const ClipModeScope&) = delete;

private:
    BOOL& m_bFlag;
};

// A tolerance or a length that counts as zero: strictly between -1e-10 and
// 1e-10.
inline bool NearZero(double d) { return d > -1e-10 && d < 1e-10; }

// Is the dataset of one of the types.
bool IsType(CDatasetVector* pDataset, std::initializer_list<CElemDatasetInfo::Type> types);

// The square of half side t around the point (the query square of a point).
CRect2D PointSquare(const CPoint2D& p, double t);

// The source's fuzzy tolerance, its tolerances reset to the defaults first
// when that is zero.
double SearchTolerance(CDatasetVector* pSrc);

// The feature as a plain line: itself, or (for another line kind, such as a
// measured edge of a network) its conversion into the holder. Null for a
// feature that is no line.
CGeoLine* AsLine(CElemGeometry* pFeature, CGeoLine& holder);

// A geometry worth cutting or writing: something is left to draw or measure
// (CElemGeometry::IsValid) and its bounds are numbers. A NaN coordinate, a
// ring without area or an empty compound is not.
bool IsUsable(const CElemGeometry* pGeometry);

// One element of a CAD geometry as the overlay treats it: a line kind as a
// plain line (itself, or converted), a region kind as a plain region, a
// point, 3D point or text by its test point (the point's planar position,
// the text's anchor). Other elements (and those whose conversion fails) are
// of no kind and are dropped.
class CadElement {
public:
    enum Kind { None, Line, Region, Point };

    explicit CadElement(CElemGeometry* pGeometry);
    ~CadElement();
    CadElement(CadElement&&) noexcept;
    CadElement(const CadElement&) = delete;
    CadElement& operator=(const CadElement&) = delete;

    Kind GetKind() const { return m_nKind; }
    // The element as read (a point or text is written as it is).
    CElemGeometry* Geometry() const { return m_pGeometry; }
    const CGeoLine& AsLine() const { return *m_pLine; }
    const CGeoRegion& AsRegion() const { return *m_pRegion; }
    const CPoint2D& TestPoint() const { return m_point; }
    // Gives a piece cut from the element the element's style, or none.
    void StyleTo(CElemGeometry& piece) const;

private:
    Kind m_nKind = None;
    CElemGeometry* m_pGeometry;
    const CGeoLine* m_pLine = nullptr;
    const CGeoRegion* m_pRegion = nullptr;
    CPoint2D m_point;
    std::unique_ptr<CGeoLine> m_line;
    std::unique_ptr<CGeoRegion> m_region;
};

// The elements of a CAD geometry: the geometry itself, or the elements of a
// compound, nested compounds opened in place (the elements stay the
// compound's). Elements that are not usable are left out. False when
// nothing is left.
bool CadElements(CElemGeometry* pGeometry, std::vector<CadElement>& elements);

// Result fields. PrefixResultField names a field of an operand after it
// ("prefix_name", foreign name likewise) at the given ordinal position, not
// required, as a plain writable field. RegionFieldPrefix is the region
// operand's name, with "_1" when the source has the same name (case
// ignored). AllFieldsPresent: is every field of the list a field of pDest
// now.
void PrefixResultField(CTvFieldInfo& info, const CString& strPrefix, long nOrdinal);
CString RegionFieldPrefix(CDatasetVector* pSrc, CDatasetVector* pRegion);
bool AllFieldsPresent(CDatasetVector* pDest, const CTvFieldInfos& infos);

// The longest prefix of at most nBytes bytes that ends on a character
// boundary (a double-byte character is never cut in half).
CString LeftChars(const CString& s, int nBytes);

// The names of the dataset's fields that are not system fields, in field
// order (the field list that the clip and erase entries set).
void NonSystemFieldNames(CDatasetVector* pDataset, CStringArray& aNames);

// Where an overlay reports its progress: a caller's progress control (by
// PBM_SETPOS, never cancelled), the run's own cancellable dialog, or nowhere.
class OverlayProgress {
public:
    // pControl wins over the dialog; the dialog is made by Start only when
    // bShowDialog is set, with Create(nCreate).
    OverlayProgress(CProgressCtrl* pControl, BOOL bShowDialog, UINT nTitle, UINT nMessage, int nCreate = 1);
    ~OverlayProgress();
    OverlayProgress(const OverlayProgress&) = delete;
    OverlayProgress& operator=(const OverlayProgress&) = delete;

    // Position 0: sent to the control, or shown in a new dialog.
    void Start();
    // Reports MulDiv(100, done, total). False once the dialog was cancelled;
    // without bTestCancel the dialog is not asked.
    bool Step(long nDone, long nTotal, bool bTestCancel = true);
    bool IsCanceled() const { return m_bCanceled; }
    // Position 100 (to the control or the dialog); the dialog stays.
    void Complete();
    // Position 100 (to the control or the dialog), then the dialog closes.
    void Finish();
    // Closes the dialog, if one is shown.
    void Close();

private:
    void Send(int nPos);

    CProgressCtrl* m_pControl;
    BOOL m_bShowDialog;
    UINT m_nTitle;
    UINT m_nMessage;
    int m_nCreate;
    std::unique_ptr<CTvDlgProgressEx> m_dialog;
    bool m_bCanceled = false;
};

// A recordset of a dataset, handed back through the dataset's
// ReleaseRecordset when the holder lets it go.
class HeldRecordset {
public:
    HeldRecordset() = default;
    HeldRecordset(CDatasetVector* pDataset, CTvRecordset* pRecordset) : m_pDataset(pDataset), m_pRecordset(pRecordset) {}
    ~HeldRecordset() { Release(); }
    HeldRecordset(const HeldRecordset&) = delete;
    HeldRecordset& operator=(const HeldRecordset&) = delete;

    void Reset(CDatasetVector* pDataset, CTvRecordset* pRecordset);
    void Release();
    CTvRecordset* Get() const { return m_pRecordset; }
    CTvRecordset* operator->() const { return m_pRecordset; }
    explicit operator bool() const { return m_pRecordset != nullptr; }

private:
    CDatasetVector* m_pDataset = nullptr;
    CTvRecordset* m_pRecordset = nullptr;
};

// The result fields of a run: the list (names as the destination has them)
// and, per field, the position of the operand field whose value it carries.
// Field k carries source field srcPositions[k] while k is below the count of
// source positions, else region field regionPositions[k - count].
struct OverlaySchema {
    CTvFieldInfos infos;
    CWordArray srcPositions;
    CWordArray regionPositions;
};

// The geometry variable of a reading loop: whatever it holds at the end is
// the reader's and is deleted.
struct GeometryVar {
    CElemGeometry* p = nullptr;
    GeometryVar() = default;
    ~GeometryVar() { Drop(); }
    GeometryVar(const GeometryVar&) = delete;
    GeometryVar& operator=(const GeometryVar&) = delete;
    void Drop();
    // Reads the current record's geometry into the variable; false (and the
    // variable emptied) when it cannot be read.
    bool Read(CTvRecordset* pRecordset);
};

// Values of one record at the given positions; false when one cannot be read.
bool ReadValues(CTvRecordset* pRecordset, const CWordArray& aPositions, std::vector<COleVariant>& aValues);

// One region (or, for a line operand, one line) of the operand as a
// geometry step sees it. Its values come from the candidate cursor standing
// on its record (query mode) or from the values cached with it (cache mode).
struct RegionCandidate {
    const CGeoRegion* pRegion = nullptr;  // null for a line
    const CGeoLine* pLine = nullptr;      // null for a region
    CRect2D rcBounds;
    CTvRecordset* pCursor = nullptr;
    const std::vector<COleVariant>* pValues = nullptr;
};

// The regions (or lines) of the operand. In cache mode every candidate
// geometry that can be read is kept with its own record's values, so a
// record whose geometry cannot be read shifts nothing.
class RegionSource {
public:
    enum Walk {
        NoCursor,  // query mode: the candidate query failed (QueryFailed)
        Walked     // the candidates were walked (there may have been none)
    };

    // aPositions: the operand fields whose values the results carry; nKind:
    // the element type of the candidates (records of other kinds are
    // passed over): regions, or plain lines for a line operand.
    RegionSource(CDatasetVector* pRegion, const CWordArray& aPositions,
                 CTvElement::Type nKind = CTvElement::GeoRegion);
    ~RegionSource();
    RegionSource(const RegionSource&) = delete;
    RegionSource& operator=(const RegionSource&) = delete;

    // Reads every region into memory. False when the query of the operand
    // fails or a value of a cached region cannot be read.
    bool BuildCache();
    bool IsCached() const { return m_bCached; }

    // Calls fn for each candidate in order until it answers false. In cache
    // mode the candidates are the cached regions (rc is not used); in query
    // mode the regions of a QueryByBounds(rc, cursor type 3, bFlag), each
    // geometry read afresh (records whose geometry cannot be read, or is not
    // of the candidates' kind, are passed over) and the cursor released at
    // the end. A query that fails calls fn for nothing, answers NoCursor and
    // marks the source failed: the run then ends with 13139.
    Walk ForEach(const CRect2D& rc, BOOL bFlag, const std::function<bool(const RegionCandidate&)>& fn);
    bool QueryFailed() const { return m_bQueryFailed; }

private:
    struct Cached {
        std::unique_ptr<CElemGeometry> geometry;
        RegionCandidate candidate;
        std::vector<COleVariant> values;
    };

    bool Accept(const CElemGeometry* pGeometry, RegionCandidate& candidate) const;

    CDatasetVector* m_pRegion;
    const CWordArray& m_aPositions;
    CTvElement::Type m_nKind;
    bool m_bCached = false;
    bool m_bQueryFailed = false;
    std::vector<Cached> m_cache;
};

// Appends result records through the append cursor: a copy of the geometry,
// the source record's values (read once per feature) and, for a piece in a
// region, that region's values.
class OverlayWriter {
public:
    OverlayWriter(CTvRecordset* pAppend, const OverlaySchema& schema) : m_pAppend(pAppend), m_schema(schema) {}

    // The source cursor stands on a new feature.
    void NextFeature(CTvRecordset* pSource)
    {
        m_pSource = pSource;
        m_bSourceRead = false;
    }
    // False when the destination refuses the record or one of its values
    // (AddNew, a field write or Update), or a value cannot be read. pExtra:
    // further values (such as measures) set by name before the carried ones.
    bool Write(CElemGeometry* pGeometry, const RegionCandidate* pRegion,
               const std::vector<std::pair<CString, COleVariant>>* pExtra = nullptr);

private:
    CTvRecordset* m_pAppend;
    const OverlaySchema& m_schema;
    CTvRecordset* m_pSource = nullptr;
    bool m_bSourceRead = false;
    std::vector<COleVariant> m_sourceValues;
    std::vector<COleVariant> m_regionValues;
};

// The identifier-only schema of the unions: the two operands' TvID fields,
// each named after its own dataset (the region operand's prefix with "_1"
// when both datasets have the same name, so that neither ID is lost).
// Answers as CTvOverlayAnalyst::CreateDestFeilds: 1 when every listed field
// is now a field of the destination.
int IdentifierSchema(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, OverlaySchema& schema);

// The schema of a pass over the region operand's records on their own: its
// result fields, carrying the operand's values as the "source" values.
void OperandSchema(const OverlaySchema& schema, OverlaySchema& operand);

// What a worker tells the shared record loop.
struct OverlayJob {
    CDatasetVector* pSrc = nullptr;
    CDatasetVector* pRegion = nullptr;
    CDatasetVector* pDest = nullptr;
    // Progress: the caller's control, else a dialog when bShowDialog.
    CProgressCtrl* pProgress = nullptr;
    BOOL bShowDialog = FALSE;
    UINT nTitle = 0;
    UINT nMessage = 13132;
    // Empty operands: counts of 0 (or, with bEmptyBelowOne, of 0 or less)
    // end the run with 13111.
    bool bEmptyBelowOne = false;
    // The source cursor: the records within the region operand's bounds
    // (with bSourceFlag), or all records.
    bool bSourceByRegionBounds = false;
    BOOL bSourceFlag = FALSE;
    // The total for percentages: the source cursor's record count, or the
    // source's object count.
    bool bTotalFromCursor = false;
    // Cache the regions below the threshold; false: always query.
    bool bMayCache = true;
    // The element type of the operand's candidates: regions, or plain lines.
    CTvElement::Type nCandidateKind = CTvElement::GeoRegion;
    // Builds the result schema on the destination; answers as
    // CTvOverlayAnalyst::CreateDestFeilds.
    std::function<int(OverlaySchema&)> buildSchema;
};

// The settings every worker passes to the record loop; each worker adds its
// own.
OverlayJob MakeJob(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, CProgressCtrl* pProgress,
                   BOOL bShowDialog, UINT nTitle, std::function<int(OverlaySchema&)> buildSchema);

// What a geometry step works with.
struct OverlayContext {
    CDatasetVector* pSrc;
    RegionSource& regions;
    OverlayWriter& writer;
};

// The geometry step for one source feature: false ends the run as a failure
// (a result the destination refused).
using OverlayStep = std::function<bool(OverlayContext&, CElemGeometry*& pFeature)>;

// Runs the record loop: counts, progress, schema, cursors, region cache,
// one step per readable source feature, info record of the destination,
// release. 1 when the loop ran to its end; 0 on failure or cancel. A
// candidate query that fails ends the run with 13139 (what was written
// stays), a refused result with 13262.
int RunOverlay(const OverlayJob& job, const OverlayStep& step);

// A cut of a feature by one candidate: false when it leaves nothing.
using CandidateCut = std::function<bool(const RegionCandidate&)>;

// The intersect walk of one feature: each candidate (of a ForEach(rc, bFlag))
// whose bounds meet rc and of which cut makes *pPiece gets that piece
// written with its values. False when the destination refuses a piece.
bool WritePieces(OverlayContext& ctx, const CRect2D& rc, BOOL bFlag, CElemGeometry* pPiece, const CandidateCut& cut);

// The identity walk of one feature, cut in place: each candidate whose
// bounds meet what is left of rest and of which cut makes *pPiece gets that
// piece written with its values; trim then takes the piece off rest and
// answers whether the walk goes on. When the walk saw its candidates and
// left() holds, what is left is written without region values. False when
// the destination refuses a result.
bool WriteIdentity(OverlayContext& ctx, CElemGeometry& rest, CElemGeometry* pPiece, const CandidateCut& cut,
                   const CandidateCut& trim, const std::function<bool()>& left);

}  // namespace tv
