// Conversion of a whole data source between coordinate systems: the data
// source's own system changes, then every vector dataset is converted.
#include "datamodel/TvDataSource.h"

#include "afx/Module.h"
#include "afx/WinApi.h"
#include "tvproj/TvPJTranslator.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"

#include <memory>

namespace {

// A dataset's conversion failed when it stores geometries and did not
// answer 1; a dataset without geometry answers 0 by rule.
bool Failed(CDatasetVector* pDataset, int nResult) { return nResult == 0 && pDataset->HasGeometry(); }

CDatasetVector* VectorAt(const CTvDatasets& datasets, long i)
{
    CTvDataset* p = datasets[i];
    return (p && p->IsVector()) ? dynamic_cast<CDatasetVector*>(p) : nullptr;
}

}  // namespace

int CTvDataSource::PJInverse()
{
    const long kind = m_coordSys.GetType();
    if (IsReadOnly() || kind == CTvPJCoordSys::ctPlanar || kind == CTvPJCoordSys::ctEarth)
        return 0;
    // The datasets take their coordinates back through the projected system
    // they are in; the data source's own system becomes its geographic one.
    CTvPJCoordSys projected = m_coordSys;
    if (!projected.Create())
        return 0;
    m_coordSys.SetEarth(m_coordSys.GetGCS(), m_coordSys.GetDistUnits());
    SetProjection(m_coordSys);
    bool ok = true;
    for (long i = 0; i < GetDatasetCount(); ++i) {
        if (CDatasetVector* p = VectorAt(m_datasets, i))
            if (Failed(p, p->PJInverse(&projected, 1)))
                ok = false;
    }
    return ok ? 1 : 0;
}

int CTvDataSource::PJForward(CTvPJCoordSys& target)
{
    if (IsReadOnly() || m_coordSys.GetType() != CTvPJCoordSys::ctEarth || !target.IsValid())
        return 0;
    SetProjection(target);
    bool ok = true;
    for (long i = 0; i < GetDatasetCount(); ++i) {
        if (CDatasetVector* p = VectorAt(m_datasets, i))
            if (Failed(p, p->PJForward(&target, 1)))
                ok = false;
    }
    return ok ? 1 : 0;
}

int CTvDataSource::PJConvert(CTvPJTranslator* pTranslator)
{
    if (IsReadOnly() || !pTranslator || m_coordSys.GetType() == CTvPJCoordSys::ctPlanar)
        return 0;
    pTranslator->SetPJCoordSysSrc(m_coordSys);
    // A translator that cannot convert would leave the coordinates as they
    // are under a system that no longer describes them.
    if (!pTranslator->IsValid())
        return 0;
    SetProjection(pTranslator->GetPJCoordSysDes());

    struct Closer {
        void operator()(CTvDlgProgressEx* p) const
        {
            if (p->GetSafeHwnd())
                p->DestroyWindow();
            delete p;
        }
    };
    std::unique_ptr<CTvDlgProgressEx, Closer> dlg(new CTvDlgProgressEx(AfxGetThread() ? AfxGetMainWnd() : nullptr));
    if (dlg->Create(1)) {
        dlg->ShowWindow(SW_SHOW);
        dlg->SetMessage(13304);
        dlg->SetProgressPos(0);
    } else {
        dlg.reset();
    }

    bool ok = true;
    const long count = GetDatasetCount();
    for (long i = 0; i < count; ++i) {
        if (CTvDataset* p = m_datasets[i]) {
            if (!p->IsOpen())
                p->Open();
            if (CDatasetVector* v = VectorAt(m_datasets, i))
                if (Failed(v, v->PJConvert(pTranslator, 1)))
                    ok = false;
            p->Close();
        }
        if (dlg) {
            if (dlg->IsCanceled())
                return 0;
            dlg->SetProgressPos(MulDiv(100, static_cast<int>(i), static_cast<int>(count)));
            CString msg;
            msg.Format("(%ld/%ld) %s...", i, count, AfxFindString(13303));
            dlg->SetMessage(msg);
        }
    }
    return ok ? 1 : 0;
}
