// The record loop that the overlay workers share.
#include "overlay/TvOverlayRun.h"

#include "afx/WinApi.h"
#include "afx/Wnd.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "tvbase/TvErrorMsg.h"
#include "tvgeom/GeoRegion.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"

#include <new>

namespace tv {

void PostOverlayError(UINT nId, int nLine) { TvGetErrorMsgObj()->SetMessage(nId, nLine, "TvOverlayAnalyst"); }

void NonSystemFieldNames(CDatasetVector* pDataset, CStringArray& aNames)
{
    aNames.RemoveAll();
    const long nCount = pDataset->GetFieldCount();
    for (long i = 0; i < nCount; ++i) {
        CTvFieldInfo info;
        if (pDataset->GetFieldInfo(i, info, 4) && !info.IsSystemField())
            aNames.Add(info.m_strName);
    }
}

// ---------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------
OverlayProgress::OverlayProgress(CProgressCtrl* pControl, BOOL bShowDialog, UINT nTitle, UINT nMessage)
    : m_pControl(pControl), m_bShowDialog(bShowDialog), m_nTitle(nTitle), m_nMessage(nMessage)
{
}

OverlayProgress::~OverlayProgress() { Close(); }

void OverlayProgress::Send(int nPos)
{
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
    m_dialog->Create(1);
    m_dialog->SetTitleMessage(m_nTitle);
    m_dialog->SetMessage(m_nMessage);
    m_dialog->SetProgressPos(0);
    m_dialog->ShowWindow(SW_SHOWNA);
    m_dialog->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

bool OverlayProgress::Step(long nDone, long nTotal)
{
    const int nPos = MulDiv(100, static_cast<int>(nDone), static_cast<int>(nTotal));
    if (m_pControl) {
        Send(nPos);
        return true;
    }
    if (!m_dialog)
        return true;
    m_dialog->SetProgressPos(nPos);
    if (m_dialog->IsCanceled())
        m_bCanceled = true;
    return !m_bCanceled;
}

void OverlayProgress::Finish()
{
    if (m_pControl)
        Send(100);
    else if (m_dialog && !m_bCanceled)
        m_dialog->SetProgressPos(100);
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
    Release();
    m_pDataset = pDataset;
    m_pRecordset = pRecordset;
}

void HeldRecordset::Release()
{
    if (m_pRecordset && m_pDataset)
        m_pDataset->ReleaseRecordset(m_pRecordset);
    m_pRecordset = nullptr;
    m_pDataset = nullptr;
}

bool ReadValues(CTvRecordset* pRecordset, const CWordArray& aPositions, std::vector<COleVariant>& aValues)
{
    aValues.resize(static_cast<size_t>(aPositions.GetSize()));
    for (int k = 0; k < aPositions.GetSize(); ++k)
        if (!pRecordset->GetFieldValue(static_cast<long>(aPositions[k]), aValues[static_cast<size_t>(k)]))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Regions of the operand
// ---------------------------------------------------------------------------
namespace {

// The geometry variable of a reading loop: whatever it holds at the end is
// the reader's and is deleted.
struct GeometryVar {
    CElemGeometry* p = nullptr;
    ~GeometryVar() { Drop(); }
    void Drop()
    {
        delete p;
        p = nullptr;
    }
};

// Reads the current record's geometry into the variable; false (and the
// variable emptied) when it cannot be read.
bool ReadGeometry(CTvRecordset* pRecordset, GeometryVar& var)
{
    if (pRecordset->GetGeometry(var.p) && var.p)
        return true;
    var.Drop();
    return false;
}

}  // namespace

RegionSource::RegionSource(CDatasetVector* pRegion, const CWordArray& aPositions)
    : m_pRegion(pRegion), m_aPositions(aPositions)
{
}

RegionSource::~RegionSource() = default;

bool RegionSource::BuildCache()
{
    HeldRecordset rs(m_pRegion, m_pRegion->Query(CTvQueryDef()));
    if (!rs)
        return false;
    m_cache.clear();
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        GeometryVar var;
        if (!ReadGeometry(rs.Get(), var) || var.p->GetType() != CTvElement::GeoRegion)
            continue;
        Cached entry;
        if (!ReadValues(rs.Get(), m_aPositions, entry.values))
            return false;
        entry.candidate.pRegion = static_cast<const CGeoRegion*>(var.p);
        entry.candidate.rcBounds = var.p->GetBounds();
        entry.geometry.reset(var.p);
        var.p = nullptr;
        m_cache.push_back(std::move(entry));
    }
    for (Cached& entry : m_cache)
        entry.candidate.pValues = &entry.values;
    m_bCached = true;
    return true;
}

RegionSource::Walk RegionSource::ForEach(const CRect2D& rc, BOOL bFlag,
                                         const std::function<bool(const RegionCandidate&)>& fn)
{
    if (m_bCached) {
        for (const Cached& entry : m_cache)
            if (!fn(entry.candidate))
                break;
        return Walked;
    }
    HeldRecordset rs(m_pRegion, m_pRegion->QueryByBounds(rc, kOverlayCursorType, bFlag));
    if (!rs)
        return NoCursor;
    GeometryVar var;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!ReadGeometry(rs.Get(), var) || var.p->GetType() != CTvElement::GeoRegion)
            continue;
        RegionCandidate candidate;
        candidate.pRegion = static_cast<const CGeoRegion*>(var.p);
        candidate.rcBounds = var.p->GetBounds();
        candidate.pCursor = rs.Get();
        if (!fn(candidate))
            break;
    }
    return Walked;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
bool OverlayWriter::Write(CElemGeometry* pGeometry, const RegionCandidate* pRegion)
{
    if (!m_bSourceRead) {
        if (!m_pSource || !ReadValues(m_pSource, m_schema.srcPositions, m_sourceValues))
            return false;
        m_bSourceRead = true;
    }
    const std::vector<COleVariant>* pRegionValues = nullptr;
    if (pRegion && m_schema.regionPositions.GetSize() > 0) {
        pRegionValues = pRegion->pValues;
        if (!pRegionValues) {
            if (!pRegion->pCursor || !ReadValues(pRegion->pCursor, m_schema.regionPositions, m_regionValues))
                return false;
            pRegionValues = &m_regionValues;
        }
    }

    if (m_pAppend->AddNew(pGeometry, FALSE) < 0)
        return false;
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
    HeldRecordset append(pDest, pDest->Query(CTvQueryDef()));
    if (!append) {
        progress.Close();
        source.Release();
        PostOverlayError(13139, __LINE__);
        return 0;
    }
    RegionSource regions(pRegion, schema.regionPositions);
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
        if (!ReadGeometry(source.Get(), feature)) {
            source->MoveNext();
            continue;
        }
        writer.NextFeature(source.Get());
        if (!step(context, feature.p)) {
            bRefused = true;
            break;
        }
        feature.Drop();
        source->MoveNext();
        ++nDone;
        if (!progress.Step(nDone, nTotal))
            break;
    }

    pDest->SaveInfo();
    append.Release();
    source.Release();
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
    if (!job.pSrc || !job.pRegion || !job.pDest)
        return 0;
    try {
        return Run(job, step);
    } catch (const std::bad_alloc&) {
        PostOverlayError(31333, __LINE__);
        return 0;
    }
}

}  // namespace tv
