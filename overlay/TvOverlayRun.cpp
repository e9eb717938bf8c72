// The record loop that the overlay workers share.
#include "overlay/TvOverlayRun.h"

#include "afx/Mbcs.h"
#include "afx/WinApi.h"
#include "afx/Wnd.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvNameRules.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "tvgeom/GeoCompound.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeoPoint.h"
#include "tvgeom/GeoPointZ.h"
#include "tvgeom/GeoRegion.h"
#include "tvgeom/GeoText.h"
#include "tvgeom/TvSpatialOperators.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"

#include <cmath>
#include <new>

namespace tv {

// Drives a geometry step over the readable features of a source dataset and appends what the step
// writes to a destination. RunOverlay guards the job and calls Run, which builds the result
// schema, opens the source and append cursors and may cache the operand. For each feature the step
// takes candidates from RegionSource and hands pieces to OverlayWriter, which carries values by
// the positions in the shared OverlaySchema. The schema must be filled before those two are used,
// since both keep references into it. Failures in the record loop are posted by id and answer 0; a
// cancel answers 0 and posts nothing.
void PostOverlayError(UINT nId, int nLine) { TvGetErrorMsgObj()->SetMessage(nId, nLine, "TvOverlayAnalyst"); }

void LogArgument(UINT nId) { TvGetLogManageObj()->StoreItem(nId, TV_LOG_ARGUMENT); }

bool IsType(CDatasetVector* pDataset, std::initializer_list<CElemDatasetInfo::Type> types)
{
    for (CElemDatasetInfo::Type t : types)
        if (pDataset->GetType() == t)
            return true;
    return false;
}

// The second argument is the larger y, because y grows upward here: the point (10, 20) with t = 2
// gives left 8, top 22, right 12, bottom 18.
CRect2D PointSquare(const CPoint2D& p, double t) { return CRect2D(p.x - t, p.y + t, p.x + t, p.y - t); }

double SearchTolerance(CDatasetVector* pSrc)
{
    double t = pSrc->GetToleranceFuzzy();
    if (NearZero(t)) {
        // This changes the dataset itself, not only the answer, so the tolerance has to be read
        // again afterwards.
        pSrc->SetToleranceToDefault();
        t = pSrc->GetToleranceFuzzy();
    }
    return t;
}

CGeoLine* AsLine(CElemGeometry* pFeature, CGeoLine& holder)
{
    if (pFeature->GetType() == CTvElement::GeoLine)
        return static_cast<CGeoLine*>(pFeature);
    // The answer then points at the caller's holder, so the holder must outlive every use of the
    // line.
    if (pFeature->GetDimension() == 1 && pFeature->ConvertToLine(holder, 0))
        return &holder;
    return nullptr;
}

bool IsUsable(const CElemGeometry* pGeometry)
{
    if (!pGeometry || !pGeometry->IsValid())
        return false;
    const CRect2D rc = pGeometry->GetBounds();
    return std::isfinite(rc.left) && std::isfinite(rc.top) && std::isfinite(rc.right) && std::isfinite(rc.bottom);
}

// The kind is set only once the matching pointer or point is in place. A failed conversion returns
// early and leaves None, so GetKind must be checked before AsLine or AsRegion, which dereference
// their pointers untested.
CadElement::CadElement(CElemGeometry* pGeometry) : m_pGeometry(pGeometry)
{
    const CTvElement::Type nType = pGeometry->GetType();
    switch (nType) {
    case CTvElement::GeoPoint:
        m_point = static_cast<CGeoPoint*>(pGeometry)->GetPoint2D();
        m_nKind = Point;
        return;
    case CTvElement::GeoPointZ:
        m_point = static_cast<CGeoPointZ*>(pGeometry)->GetPoint2D();
        m_nKind = Point;
        return;
    case CTvElement::GeoText:
        m_point = static_cast<CGeoText*>(pGeometry)->GetAnchorPoint();
        m_nKind = Point;
        return;
    default:
        break;
    }
    if (pGeometry->GetDimension() == 1) {
        if (nType == CTvElement::GeoLine) {
            m_pLine = static_cast<const CGeoLine*>(pGeometry);
        } else {
            m_line = std::make_unique<CGeoLine>();
            if (!pGeometry->ConvertToLine(*m_line, 0))
                return;
            m_pLine = m_line.get();
        }
        m_nKind = Line;
    } else if (pGeometry->GetDimension() == 2) {
        if (nType == CTvElement::GeoRegion) {
            m_pRegion = static_cast<const CGeoRegion*>(pGeometry);
        } else {
            m_region = std::make_unique<CGeoRegion>();
            if (!pGeometry->ConvertToRegion(*m_region, 0))
                return;
            m_pRegion = m_region.get();
        }
        m_nKind = Region;
    }
}

CadElement::~CadElement() = default;
// A converted line or region lives on the heap and only its owner moves, so m_pLine and m_pRegion
// stay valid when a vector of elements grows.
CadElement::CadElement(CadElement&&) noexcept = default;

void CadElement::StyleTo(CElemGeometry& piece) const
{
    CTvGeoStyle style;
    // The answer of GetStyle picks the first argument of SetStyle: 1 with the element's style, 0
    // when it has none to give.
    if (m_pGeometry->GetStyle(style, nullptr))
        piece.SetStyle(1, style, CString(), 0xFFFF);
    else
        piece.SetStyle(0, style, CString(), 0xFFFF);
}

// The elements point into pGeometry or its parts and do not own them, so the geometry must outlive
// the vector.
bool CadElements(CElemGeometry* pGeometry, std::vector<CadElement>& elements)
{
    elements.clear();
    if (pGeometry->GetType() != CTvElement::GeoCompound) {
        if (IsUsable(pGeometry))
            elements.emplace_back(pGeometry);
        return !elements.empty();
    }
    CPtrList list(10);
    if (!CTvSpatialOperators::SplitGeoCompound(static_cast<CGeoCompound*>(pGeometry), list))
        return false;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        auto* pElement = static_cast<CElemGeometry*>(list.GetNext(pos));
        // Only usability is tested here. An element of kind None still enters the vector and
        // counts toward the answer, so users of the list must look at GetKind.
        if (IsUsable(pElement))
            elements.emplace_back(pElement);
    }
    return !elements.empty();
}

void PrefixResultField(CTvFieldInfo& info, const CString& strPrefix, long nOrdinal)
{
    // The prefix goes on before the name check, so a refused character in the dataset name is
    // repaired as well. Prefix "Roads" and field "TvID" give "Roads_TvID".
    info.m_strName = strPrefix + "_" + info.m_strName;
    // A stored name that the name rules refuse for its characters (another
    // program wrote it) cannot name a new field: the result's field takes
    // the repaired name, "_" for each such character.
    if (tv::NameRuleCode(info.m_strName) == CTvDataSource::neBadCharacter)
        info.m_strName = tv::ReplaceBadNameCharacters(info.m_strName);
    info.m_strForeignName = strPrefix + "_" + info.m_strForeignName;
    info.m_nOrdinalPosition = static_cast<short>(nOrdinal);
    // A piece written without a region gets no values for the region fields, so the copy must not
    // demand one.
    info.m_bRequired = FALSE;
    // The copy is a plain writable field of the result, whatever the
    // operand's field was (its TvID is a read-only system field).
    info.m_nSystemMark = 0;
    info.m_bUpdatable = TRUE;
}

CString RegionFieldPrefix(CDatasetVector* pSrc, CDatasetVector* pRegion)
{
    CString strPrefix = pRegion->GetName();
    // With a source "Parcels" and a region operand "parcels" the prefix becomes "parcels_1", which
    // keeps the two sets of result fields apart. A null source skips the test.
    if (pSrc && pSrc->GetName().CompareNoCase(strPrefix) == 0)
        strPrefix += "_1";
    return strPrefix;
}

bool AllFieldsPresent(CDatasetVector* pDest, const CTvFieldInfos& infos)
{
    // An empty list passes, so a caller that needs at least one field must test the size itself.
    for (int i = 0; i < infos.GetSize(); ++i) {
        CTvFieldInfo found;
        if (!pDest->GetFieldInfo(infos[i].m_strName, found, 4))
            return false;
    }
    return true;
}

CString LeftChars(const CString& s, int nBytes)
{
    if (nBytes <= 0)
        return CString();
    const int n = s.GetLength();
    if (nBytes >= n)
        return s;
    int k = nBytes;
    // Steps back until the cut falls between characters. For "A" followed by one double-byte
    // character (3 bytes) and nBytes 2, k = 2 lies inside the character, so k drops to 1 and "A"
    // is returned.
    while (k > 0 && !tv::IsCharBoundary(s.GetString(), static_cast<size_t>(n), static_cast<size_t>(k)))
        --k;
    return s.Left(k);
}

OverlayJob MakeJob(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, CProgressCtrl* pProgress,
                   BOOL bShowDialog, UINT nTitle, std::function<int(OverlaySchema&)> buildSchema)
{
    OverlayJob job;
    job.pSrc = pSrc;
    job.pRegion = pRegion;
    job.pDest = pDest;
    job.pProgress = pProgress;
    job.bShowDialog = bShowDialog;
    job.nTitle = nTitle;
    // Settings not named in the parameters keep the defaults of OverlayJob, such as caching
    // allowed and the source read in full.
    job.buildSchema = std::move(buildSchema);
    return job;
}

void NonSystemFieldNames(CDatasetVector* pDataset, CStringArray& aNames)
{
    aNames.RemoveAll();
    const long nCount = pDataset->GetFieldCount();
    for (long i = 0; i < nCount; ++i) {
        CTvFieldInfo info;
        // A field whose description cannot be read is passed over without notice, so the list may
        // be shorter than the field count suggests.
        if (pDataset->GetFieldInfo(i, info, 4) && !info.IsSystemField())
            aNames.Add(info.m_strName);
    }
}

// ---------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------
OverlayProgress::OverlayProgress(CProgressCtrl* pControl, BOOL bShowDialog, UINT nTitle, UINT nMessage, int nCreate)
    : m_pControl(pControl), m_bShowDialog(bShowDialog), m_nTitle(nTitle), m_nMessage(nMessage), m_nCreate(nCreate)
{
}

// Also closes the dialog when an exception leaves the run before any explicit Close.
OverlayProgress::~OverlayProgress() { Close(); }

void OverlayProgress::Send(int nPos)
{
    // MulDiv answers -1 for a zero total, which becomes 0 here; a count that runs past the total
    // is held at 100.
    if (nPos < 0)
        nPos = 0;
    else if (nPos > 100)
        nPos = 100;
    m_pControl->SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos), 0);
}

void OverlayProgress::Start()
{
    if (m_pControl) {
        Send(0);
        return;
    }
    if (!m_bShowDialog)
        return;
    m_dialog = std::make_unique<CTvDlgProgressEx>(nullptr);
    m_dialog->Create(m_nCreate);
    m_dialog->SetTitleMessage(m_nTitle);
    m_dialog->SetMessage(m_nMessage);
    m_dialog->SetProgressPos(0);
    m_dialog->ShowWindow(SW_SHOWNA);
    // Paints the dialog at once, so it does not stay blank until the first messages are handled.
    m_dialog->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

bool OverlayProgress::Step(long nDone, long nTotal, bool bTestCancel)
{
    // MulDiv rounds to the nearest whole number: 1 of 3 gives 33 and 2 of 3 gives 67.
    const int nPos = MulDiv(100, static_cast<int>(nDone), static_cast<int>(nTotal));
    if (m_pControl) {
        Send(nPos);
        return true;
    }
    if (!m_dialog)
        return true;
    m_dialog->SetProgressPos(nPos);
    // The flag is never lowered again, so a later Step that does not ask the dialog still answers
    // false.
    if (bTestCancel && m_dialog->IsCanceled())
        m_bCanceled = true;
    return !m_bCanceled;
}

void OverlayProgress::Complete()
{
    if (m_pControl)
        Send(100);
    else if (m_dialog && !m_bCanceled)
        m_dialog->SetProgressPos(100);
}

void OverlayProgress::Finish()
{
    Complete();
    Close();
}

void OverlayProgress::Close()
{
    if (!m_dialog)
        return;
    m_dialog->DestroyWindow();
    m_dialog.reset();
}

// ---------------------------------------------------------------------------
// Recordsets
// ---------------------------------------------------------------------------
void HeldRecordset::Reset(CDatasetVector* pDataset, CTvRecordset* pRecordset)
{
    // Whatever is held goes back to its own dataset first; overwriting the pointers would lose it.
    Release();
    m_pDataset = pDataset;
    m_pRecordset = pRecordset;
}

void HeldRecordset::Release()
{
    if (m_pRecordset && m_pDataset)
        m_pDataset->ReleaseRecordset(m_pRecordset);
    // Clearing both pointers makes a second call do nothing, which lets Run release early and the
    // destructor run afterwards.
    m_pRecordset = nullptr;
    m_pDataset = nullptr;
}

bool ReadValues(CTvRecordset* pRecordset, const CWordArray& aPositions, std::vector<COleVariant>& aValues)
{
    // Value k belongs to position k, an order that Write relies on. After a false answer the
    // vector is only partly filled.
    aValues.resize(static_cast<size_t>(aPositions.GetSize()));
    for (int k = 0; k < aPositions.GetSize(); ++k)
        if (!pRecordset->GetFieldValue(static_cast<long>(aPositions[k]), aValues[static_cast<size_t>(k)]))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Regions of the operand
// ---------------------------------------------------------------------------
void GeometryVar::Drop()
{
    delete p;
    p = nullptr;
}

bool GeometryVar::Read(CTvRecordset* pRecordset)
{
    // A successful call that leaves the pointer null counts as unreadable too, so after true the
    // caller can use p without a test.
    if (pRecordset->GetGeometry(p) && p)
        return true;
    Drop();
    return false;
}

// The positions are kept by reference: the array must outlive this object and must not change once
// values are cached.
RegionSource::RegionSource(CDatasetVector* pRegion, const CWordArray& aPositions, CTvElement::Type nKind)
    : m_pRegion(pRegion), m_aPositions(aPositions), m_nKind(nKind)
{
}

RegionSource::~RegionSource() = default;

bool RegionSource::Accept(const CElemGeometry* pGeometry, RegionCandidate& candidate) const
{
    // The exact type match is what makes the casts below valid. The caller fills in pCursor or
    // pValues, which are not touched here.
    if (pGeometry->GetType() != m_nKind)
        return false;
    if (m_nKind == CTvElement::GeoRegion)
        candidate.pRegion = static_cast<const CGeoRegion*>(pGeometry);
    else if (m_nKind == CTvElement::GeoLine)
        candidate.pLine = static_cast<const CGeoLine*>(pGeometry);
    else
        return false;
    candidate.rcBounds = pGeometry->GetBounds();
    return true;
}

bool RegionSource::BuildCache()
{
    HeldRecordset rs(m_pRegion, m_pRegion->Query(CTvQueryDef()));
    if (!rs)
        return false;
    m_cache.clear();
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        GeometryVar var;
        Cached entry;
        if (!var.Read(rs.Get()) || !Accept(var.p, entry.candidate))
            continue;
        // An unreadable geometry only skips its record, but an unreadable value fails the whole
        // cache, since results would otherwise lack data.
        if (!ReadValues(rs.Get(), m_aPositions, entry.values))
            return false;
        entry.geometry.reset(var.p);
        // The cache entry owns the geometry now; without this the destructor of var would delete
        // it a second time.
        var.p = nullptr;
        m_cache.push_back(std::move(entry));
    }
    // The addresses are taken only after the last push_back, because a growing vector moves its
    // entries and would leave earlier pValues dangling.
    for (Cached& entry : m_cache)
        entry.candidate.pValues = &entry.values;
    // Set only on success, so after a failed build ForEach would still query.
    m_bCached = true;
    return true;
}

RegionSource::Walk RegionSource::ForEach(const CRect2D& rc, BOOL bFlag,
                                         const std::function<bool(const RegionCandidate&)>& fn)
{
    if (m_bCached) {
        // Every cached candidate is offered, however far from rc, so fn has to compare rcBounds
        // itself.
        for (const Cached& entry : m_cache)
            if (!fn(entry.candidate))
                break;
        return Walked;
    }
    HeldRecordset rs(m_pRegion, m_pRegion->QueryByBounds(rc, kOverlayCursorType, bFlag));
    if (!rs) {
        // The engine answers null only on failure: taking it for "no
        // candidate" would write wrong results (a whole feature where the
        // operand covers it), so the run ends instead.
        m_bQueryFailed = true;
        return NoCursor;
    }
    // Declared after the cursor, so it is destroyed first. The candidate's geometry and cursor are
    // good only during the call of fn, which must not keep them.
    GeometryVar var;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        RegionCandidate candidate;
        if (!var.Read(rs.Get()) || !Accept(var.p, candidate))
            continue;
        candidate.pCursor = rs.Get();
        if (!fn(candidate))
            break;
    }
    return Walked;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
bool OverlayWriter::Write(CElemGeometry* pGeometry, const RegionCandidate* pRegion,
                          const std::vector<std::pair<CString, COleVariant>>* pExtra)
{
    // The source values are read at the first piece and reused for the feature's other pieces; a
    // feature that yields no piece costs no read.
    if (!m_bSourceRead) {
        if (!m_pSource || !ReadValues(m_pSource, m_schema.srcPositions, m_sourceValues))
            return false;
        m_bSourceRead = true;
    }
    const std::vector<COleVariant>* pRegionValues = nullptr;
    if (pRegion && m_schema.regionPositions.GetSize() > 0) {
        pRegionValues = pRegion->pValues;
        // Cached candidates bring their values along. In query mode they are read from the cursor,
        // which still stands on the candidate's record while fn runs.
        if (!pRegionValues) {
            if (!pRegion->pCursor || !ReadValues(pRegion->pCursor, m_schema.regionPositions, m_regionValues))
                return false;
            pRegionValues = &m_regionValues;
        }
    }

    // All reading is finished by now, so a value that cannot be read fails before a new record is
    // begun.
    if (m_pAppend->AddNew(pGeometry, FALSE) < 0)
        return false;
    if (pExtra) {
        for (const auto& value : *pExtra)
            if (!m_pAppend->SetFieldValue(value.first, value.second))
                return false;
    }
    // Source fields come first in infos. With 2 source and 3 region positions, infos 0 and 1 take
    // source values and infos 2 to 4 take region values.
    const int nS = m_schema.srcPositions.GetSize();
    for (int k = 0; k < nS; ++k)
        if (!m_pAppend->SetFieldValue(m_schema.infos[k].m_strName, m_sourceValues[static_cast<size_t>(k)]))
            return false;
    if (pRegionValues) {
        for (size_t k = 0; k < pRegionValues->size(); ++k)
            if (!m_pAppend->SetFieldValue(m_schema.infos[nS + static_cast<int>(k)].m_strName, (*pRegionValues)[k]))
                return false;
    }
    return m_pAppend->Update() != 0;
}

namespace {

// The first field named TvID of the dataset, prefixed as a result field at
// ordinal nOrdinal; false when the dataset has none.
bool PrefixedID(CDatasetVector* pDataset, const CString& strPrefix, long nOrdinal, CTvFieldInfo& info, WORD& nPos)
{
    const long nCount = pDataset->GetFieldCount();
    for (long i = 0; i < nCount; ++i) {
        if (!pDataset->GetFieldInfo(i, info, 4) || info.m_strName.CompareNoCase("TvID") != 0)
            continue;
        // The name is changed only after the match. nPos is the field's place in the operand,
        // while nOrdinal is its place in the destination.
        PrefixResultField(info, strPrefix, nOrdinal);
        nPos = static_cast<WORD>(i);
        return true;
    }
    return false;
}

}  // namespace

int IdentifierSchema(CDatasetVector* pSrc, CDatasetVector* pRegion, CDatasetVector* pDest, OverlaySchema& schema)
{
    // New fields are numbered after the existing ones: with 4 fields there, the source ID gets 4
    // and the region ID 5, or 4 when the source has no TvID.
    long n = pDest->GetFieldCount();
    CTvFieldInfo info;
    WORD nPos = 0;
    if (PrefixedID(pSrc, pSrc->GetName(), n, info, nPos)) {
        schema.infos.Add(info);
        schema.srcPositions.Add(nPos);
        ++n;
    }
    if (PrefixedID(pRegion, RegionFieldPrefix(pSrc, pRegion), n, info, nPos)) {
        schema.infos.Add(info);
        schema.regionPositions.Add(nPos);
    }
    // Long dataset names would make names the destination refuses.
    schema.infos.AdjustFieldNames();
    // Run stops only when the answer is 0 and fields are listed, so this 0 lets the run go on
    // without carried values.
    if (schema.infos.GetSize() == 0)
        return 0;
    CTvFieldInfos missing;
    for (int i = 0; i < schema.infos.GetSize(); ++i) {
        CTvFieldInfo found;
        if (!pDest->GetFieldInfo(schema.infos[i].m_strName, found, 4))
            missing.Add(schema.infos[i]);
    }
    // The outcome is judged by looking the fields up again below, not by the answer of this call.
    if (missing.GetSize() > 0)
        pDest->CreateFields(missing);
    return AllFieldsPresent(pDest, schema.infos) ? 1 : 0;
}

void OperandSchema(const OverlaySchema& schema, OverlaySchema& operand)
{
    // Skips the source fields at the front of infos. The lists are appended to, so operand should
    // come in empty. A writer with this schema fills the region fields from the operand's own
    // record, with no candidate needed.
    const int nS = schema.srcPositions.GetSize();
    for (int k = 0; k < schema.regionPositions.GetSize(); ++k) {
        operand.infos.Add(schema.infos[nS + k]);
        operand.srcPositions.Add(schema.regionPositions[k]);
    }
}

// ---------------------------------------------------------------------------
// The record loop
// ---------------------------------------------------------------------------
namespace {

int Run(const OverlayJob& job, const OverlayStep& step)
{
    CDatasetVector* pSrc = job.pSrc;
    CDatasetVector* pRegion = job.pRegion;
    CDatasetVector* pDest = job.pDest;

    const long nSrc = pSrc->GetObjectCount();
    const long nRegion = pRegion->GetObjectCount();
    // A negative count is empty only under bEmptyBelowOne; otherwise just an exact 0 ends the run.
    const bool bEmpty = job.bEmptyBelowOne ? (nSrc <= 0 || nRegion <= 0) : (nSrc == 0 || nRegion == 0);
    if (bEmpty) {
        PostOverlayError(13111, __LINE__);
        return 0;
    }

    OverlayProgress progress(job.pProgress, job.bShowDialog, job.nTitle, job.nMessage);
    progress.Start();

    // A result field that the destination neither made nor has would lose
    // every value meant for it: end before anything is written.
    OverlaySchema schema;
    if (!job.buildSchema(schema) && schema.infos.GetSize() > 0) {
        progress.Close();
        PostOverlayError(13113, __LINE__);
        return 0;
    }

    HeldRecordset source(pSrc, job.bSourceByRegionBounds
                                   ? pSrc->QueryByBounds(pRegion->GetBounds(), kOverlayCursorType, job.bSourceFlag)
                                   : pSrc->Query(CTvQueryDef()));
    if (!source) {
        progress.Close();
        PostOverlayError(13139, __LINE__);
        return 0;
    }
    // Opened after buildSchema, which may have added fields to the destination.
    HeldRecordset append(pDest, pDest->Query(CTvQueryDef()));
    if (!append) {
        progress.Close();
        source.Release();
        PostOverlayError(13139, __LINE__);
        return 0;
    }
    RegionSource regions(pRegion, schema.regionPositions, job.nCandidateKind);
    // BuildCache runs only when the first two tests hold, so choosing to query is no failure. An
    // operand of 499 objects is cached, one of 500 is queried.
    if (job.bMayCache && nRegion < kOverlayCacheThreshold && !regions.BuildCache()) {
        progress.Close();
        append.Release();
        source.Release();
        PostOverlayError(13139, __LINE__);
        return 0;
    }

    const long nTotal = job.bTotalFromCursor ? source->GetRecordCount() : nSrc;
    long nDone = 0;
    OverlayWriter writer(append.Get(), schema);
    OverlayContext context{pSrc, regions, writer};
    bool bRefused = false;
    source->MoveFirst();
    while (!source->IsEOF()) {
        GeometryVar feature;
        // Skipped features do not raise nDone, so the percentage can stay below 100 until Finish.
        if (!feature.Read(source.Get())) {
            source->MoveNext();
            continue;
        }
        // Must come before the step, or Write would reuse the values of the previous feature.
        writer.NextFeature(source.Get());
        // The step receives the pointer by reference and may replace or clear it; whatever it
        // leaves there is deleted by feature.
        const bool bWritten = step(context, feature.p);
        // Tested before bWritten, so a failed query is reported as 13139 whatever the step
        // answered.
        if (regions.QueryFailed())
            break;
        if (!bWritten) {
            bRefused = true;
            break;
        }
        feature.Drop();
        source->MoveNext();
        ++nDone;
        // A cancel noticed after the last feature still makes the run answer 0.
        if (!progress.Step(nDone, nTotal))
            break;
    }

    // Reached from every way out of the loop except an exception, since records already appended
    // stay after a failure or a cancel.
    pDest->SaveInfo();
    append.Release();
    source.Release();
    if (regions.QueryFailed()) {
        progress.Close();
        PostOverlayError(13139, __LINE__);
        return 0;
    }
    if (bRefused) {
        progress.Close();
        PostOverlayError(13262, __LINE__);
        return 0;
    }
    if (progress.IsCanceled()) {
        progress.Close();
        return 0;
    }
    progress.Finish();
    return 1;
}

}  // namespace

int RunOverlay(const OverlayJob& job, const OverlayStep& step)
{
    // Comes before the transaction, which is built on pDest. Nothing is posted for a null dataset.
    if (!job.pSrc || !job.pRegion || !job.pDest)
        return 0;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(job.pDest);
    try {
        // When memory runs out, unwinding Run closes the dialog and releases the recordsets before
        // the handler posts its error. The transaction stands outside the try and ends after that.
        // Other exceptions pass on to the caller.
        return Run(job, step);
    } catch (const std::bad_alloc&) {
        PostOverlayError(31333, __LINE__);
        return 0;
    }
}

}  // namespace tv
