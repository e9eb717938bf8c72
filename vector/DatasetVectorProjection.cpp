// Projection of whole vector datasets and ellipsoidal measures.
//
// PJInverse, PJForward and PJConvert change the coordinates of every stored
// geometry of the dataset and of its sub-datasets, one pass per dataset.
// CalculateAreaBL and CalculateDistanceBL write a measure of every record
// into a numeric field.
#include "vector/DatasetVector.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/TvLogManage.h"
#include "tvgeom/ElemGeometry.h"
#include "tvproj/TvPJCoordSys.h"
#include "tvproj/TvPJTranslator.h"
#include "vector/TvVectorWork.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

const char* const kUnit = "TvDatasetVector";

// What a projection pass does to each geometry.
struct Projection {
    enum Kind { Inverse, Forward, Convert } kind;
    CTvPJCoordSys* pCoordSys;
    CTvPJTranslator* pTranslator;

    BOOL Apply(CElemGeometry* g) const
    {
        switch (kind) {
        case Inverse: return g->PJInverse(pCoordSys);
        case Forward: return g->PJForward(pCoordSys);
        default: return g->PJConvert(pTranslator, 0);
        }
    }
};

// The records of one pass that did not take their new geometry.
struct PassOutcome {
    bool bCancelled = false;
    std::vector<long> refused;      // the engine refused the converted geometry
    std::vector<long> unconverted;  // the geometry could not be converted
};

CString IDList(const std::vector<long>& ids)
{
    CString s;
    for (size_t i = 0; i < ids.size(); ++i)
        s.AppendFormat("%s%ld", i ? ", " : "", ids[i]);
    return s;
}

void LogRecords(CDatasetVector* pDataset, const std::vector<long>& ids, const char* pszWhat)
{
    if (ids.empty())
        return;
    CString text;
    text.Format("Projection of dataset %s: %s %s", static_cast<const char*>(pDataset->GetName()), pszWhat,
                static_cast<const char*>(IDList(ids)));
    TvGetLogManageObj()->StoreItem(text, TV_LOG_RESOURCE, kUnit);
}

// Converts and stores the geometry of every record of rs. The engine
// members carry the destination system's kind, distance unit and spheroid
// axis when pEngine is not null (the main pass of PJConvert). The dialog
// moves after every record when there are fewer than 100, else after every
// 100th, and is asked for cancel each time.
PassOutcome RunPass(CTvRecordset* rs, const Projection& op, const CTvPJCoordSys* pEngine, CTvDlgProgressEx* pDlg)
{
    PassOutcome out;
    int32_t nKind = 0, nUnits = 0;
    double dAxis = 0.0;
    if (pEngine) {
        nKind = static_cast<int32_t>(pEngine->GetType());
        nUnits = static_cast<int32_t>(pEngine->GetDistUnits());
        dAxis = pEngine->GetGCS().GetDatum().GetSpheroid().GetAxis();
    }
    const long n = rs->GetRecordCount();
    long counter = 0;
    std::unique_ptr<CElemGeometry> owned;
    rs->MoveFirst();
    while (!rs->IsEOF()) {
        CElemGeometry* g = owned.release();
        const int got = rs->GetGeometry(g);
        owned.reset(g);
        if (got && g) {
            if (!op.Apply(g)) {
                // Nothing was changed: the record keeps its stored geometry.
                out.unconverted.push_back(rs->GetID());
            } else if (!rs->Edit()) {
                out.refused.push_back(rs->GetID());
            } else {
                if (pEngine) {
                    rs->m_lEngineParam1 = nKind;
                    rs->m_lEngineParam2 = nUnits;
                    rs->m_dEarthRadius = dAxis;
                }
                const int stored = rs->SetGeometry(g);
                const int updated = rs->Update();
                if (!stored || !updated)
                    out.refused.push_back(rs->GetID());
            }
        }
        rs->MoveNext();
        ++counter;
        if (pDlg && (n < 100 || counter % 100 == 0)) {
            if (n > 0)
                pDlg->SetProgressPos(static_cast<int>(std::lround(counter * 100.0 / n)));
            if (pDlg->IsCanceled()) {
                out.bCancelled = true;
                break;
            }
        }
    }
    return out;
}

// Removes the records whose new geometry was refused (main and first
// passes) and names them in the log; false when the deletion fails.
bool DropRefused(CDatasetVector* pDataset, std::vector<long>& refused)
{
    if (refused.empty())
        return true;
    const int deleted = pDataset->DeleteRecords(refused.data(), static_cast<int>(refused.size()));
    LogRecords(pDataset, refused,
               deleted ? "the engine refused the converted geometry of these records, which were deleted:"
                       : "the engine refused the converted geometry of these records, which could not be deleted "
                         "and keep their old geometry:");
    refused.clear();
    return deleted != 0;
}

int ProjectDataset(CDatasetVector* ds, const Projection& op, int bShowProgress, bool bCloseFirstSub)
{
    tv::DatasetInUse inUse(ds);
    if (!inUse.IsOpen() || !ds->CanUpdate() || !ds->HasGeometry())
        return 0;

    tv::ProgressEx dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgressEx(tv::ProgressParent()));
        if (dlg->Create(1)) {
            dlg->ShowWindow(SW_SHOW);
            dlg->SetProgressPos(0);
            dlg->SetTitleMessage(13305);
            tv::Repaint(dlg.get());
        } else {
            dlg.reset();
        }
    }

    const CTvPJCoordSys* pEngine = op.kind == Projection::Convert ? &op.pTranslator->GetPJCoordSysDes() : nullptr;
    bool ok = true;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(ds);

    // The dataset's own records. A failed query skips the pass, which makes
    // the result a failure.
    tv::HeldRecordset rs(ds, ds->Query(CTvQueryDef()));
    if (rs) {
        PassOutcome pass = RunPass(rs.get(), op, pEngine, dlg.get());
        if (pass.bCancelled)
            return 0;
        LogRecords(ds, pass.unconverted, "the geometry of these records could not be converted and stays as it was:");
        ok = DropRefused(ds, pass.refused) && ok && pass.unconverted.empty();
    } else {
        ok = false;
    }

    // The sub-datasets, each with its own recordset.
    CDatasetVector* subs[2] = {ds->GetSubDataset1(), ds->GetSubDataset2()};
    for (int k = 0; k < 2; ++k) {
        CDatasetVector* sub = subs[k];
        if (!sub)
            continue;
        if (!sub->IsOpen())
            sub->Open();
        tv::HeldRecordset subRs(sub, sub->Query(CTvQueryDef()));
        if (!subRs)
            return 0;
        if (dlg) {
            dlg->SetTitleMessage(13306);
            tv::Repaint(dlg.get());
        }
        PassOutcome pass = RunPass(subRs.get(), op, nullptr, dlg.get());
        if (pass.bCancelled)
            return 0;
        LogRecords(sub, pass.unconverted, "the geometry of these records could not be converted and stays as it was:");
        ok = ok && pass.unconverted.empty();
        if (k == 0) {
            ok = DropRefused(sub, pass.refused) && ok;
        } else {
            // The second sub-dataset keeps the records it refused unchanged.
            LogRecords(sub, pass.refused,
                       "the engine refused the converted geometry of these records, which keep their old geometry:");
        }
        subRs.Release();
        sub->ComputeBounds();
        if ((k == 1 || bCloseFirstSub) && sub->IsOpen())
            sub->Close();
    }

    ds->ComputeBounds();
    rs.Release();
    inUse.Close();
    dlg.reset();
    ds->SetModifiedFlag(1);
    return ok ? 1 : 0;
}

// The field that a measure writes: found by name, or made as a Double.
bool MeasureField(CDatasetVector* ds, const CString& strName)
{
    CTvFieldInfo info;
    if (ds->GetFieldInfo(strName, info, 4))
        return true;
    CTvFieldInfo field;
    field.m_strName = strName;
    field.m_nType = dbDouble;
    field.m_lSize = 8;
    field.m_lAttributes = 0;
    field.m_bAllowZeroLength = 0;
    field.m_strDefaultValue = "0";
    return ds->CreateField(field) != 0;
}

// Writes a measure into every record with a geometry. measure(g, value)
// answers false when the record's value cannot be computed; such a record
// is left as it is and makes the result 0. A refused write ends the pass
// with 0. bFresh: every record gets a fresh geometry object.
template <class Measure>
int MeasurePass(CDatasetVector* ds, tv::DatasetInUse& inUse, const CString& strName, CTvDlgProgress* pDlg,
                bool bFresh, const Measure& measure)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(ds);
    tv::HeldRecordset rs(ds, ds->Query(CTvQueryDef()));
    bool ok = true;
    if (rs) {
        const long n = rs->GetRecordCount();
        long counter = 0, acc = 0;
        std::unique_ptr<CElemGeometry> owned;
        rs->MoveFirst();
        while (!rs->IsEOF()) {
            CElemGeometry* g = owned.release();
            const int got = rs->GetGeometry(g);
            owned.reset(g);
            if (got && g) {
                double value = 0.0;
                if (!measure(g, value)) {
                    ok = false;
                } else if (!rs->Edit() || !rs->SetFieldValue(strName, COleVariant(value)) || !rs->Update()) {
                    return 0;
                }
                if (bFresh)
                    owned.reset();
            }
            rs->MoveNext();
            ++counter;
            acc += 100;
            if (pDlg && counter % 50 == 0) {
                CString msg;
                msg.Format(13210, static_cast<int>(counter), static_cast<int>(n));
                pDlg->FormatMessageA(msg);
                if (n > 0)
                    pDlg->SetProgressPos(static_cast<int>(acc / n));
            }
        }
    }
    rs.Release();
    if (pDlg)
        pDlg->SetProgressPos(100);
    inUse.Close();
    ds->SetModifiedFlag(1);
    return ok ? 1 : 0;
}

tv::Progress MeasureDialog(int bShowProgress)
{
    tv::Progress dlg;
    if (!bShowProgress)
        return dlg;
    dlg.reset(new CTvDlgProgress(tv::ProgressParent()));
    dlg->Create();
    dlg->SetTitleMessage(13209);
    dlg->SetProgressPos(0);
    dlg->ShowWindow(SW_SHOW);
    tv::Repaint(dlg.get());
    return dlg;
}

}  // namespace

int CDatasetVector::PJInverse(CTvPJCoordSys* pCoordSys, int bShowProgress)
{
    if (!pCoordSys)
        return 0;
    return ProjectDataset(this, Projection{Projection::Inverse, pCoordSys, nullptr}, bShowProgress, true);
}

int CDatasetVector::PJForward(CTvPJCoordSys* pCoordSys, int bShowProgress)
{
    if (!pCoordSys)
        return 0;
    return ProjectDataset(this, Projection{Projection::Forward, pCoordSys, nullptr}, bShowProgress, false);
}

int CDatasetVector::PJConvert(CTvPJTranslator* pTranslator, int bShowProgress)
{
    if (!pTranslator)
        return 0;
    return ProjectDataset(this, Projection{Projection::Convert, nullptr, pTranslator}, bShowProgress, false);
}

int CDatasetVector::CalculateAreaBL(CTvPJCoordSys* pCoordSys, const CString& strField, int bShowProgress)
{
    tv::DatasetInUse inUse(this);
    if (!inUse.IsOpen() || !HasGeometry() || GetType() != CElemDatasetInfo::Region)
        return 0;
    const CString name = strField.IsEmpty() ? CString("QdAreaBL") : strField;
    if (!MeasureField(this, name))
        return 0;
    tv::Progress dlg = MeasureDialog(bShowProgress);

    // Geographic coordinates are measured on an equal-area conic projection
    // fitted to the dataset's bounds.
    std::unique_ptr<CTvPJCoordSys> aux;
    if (pCoordSys && pCoordSys->GetType() == CTvPJCoordSys::ctEarth) {
        const CRect2D rc = GetBounds();
        const double third = 0.3333333333333333;
        CTvPJParams params;
        params.m_dCentralMeridian = (rc.left + rc.right) / 2;
        params.m_dStandardParallel1 = rc.top - rc.Height() * third;
        params.m_dStandardParallel2 = rc.bottom + rc.Height() * third;
        aux.reset(new CTvPJCoordSys);
        if (!aux->Set(CString(), pCoordSys->GetGCS(), CTvPJObject(43007), params, 10000) || !aux->Create())
            return 0;
    }
    CTvPJCoordSys* pAux = aux.get();
    return MeasurePass(this, inUse, name, dlg.get(), false, [pAux](CElemGeometry* g, double& area) {
        if (pAux && !g->PJForward(pAux))
            return false;
        area = g->GetArea();
        return true;
    });
}

int CDatasetVector::CalculateDistanceBL(CTvPJCoordSys* pCoordSys, const CString& strField, int bShowProgress)
{
    if (!pCoordSys)
        return 0;
    tv::DatasetInUse inUse(this);
    const CElemDatasetInfo::Type nType = GetType();
    if (!inUse.IsOpen() || !HasGeometry() || (nType != CElemDatasetInfo::Region && nType != CElemDatasetInfo::Line))
        return 0;
    CString name = strField;
    if (name.IsEmpty())
        name = nType == CElemDatasetInfo::Region ? "TvPerimeter" : "TvLength";
    if (!MeasureField(this, name))
        return 0;
    tv::Progress dlg = MeasureDialog(bShowProgress);
    const double axis = pCoordSys->GetGCS().GetDatum().GetSpheroid().GetAxis();
    const long units = pCoordSys->GetDistUnits();
    return MeasurePass(this, inUse, name, dlg.get(), true, [axis, units](CElemGeometry* g, double& length) {
        length = g->GetLengthBL(axis, units);
        return true;
    });
}
