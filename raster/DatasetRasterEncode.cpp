// Re-encoding a whole stored raster dataset.
//
// The dataset is copied aside first (in its own data source, keeping its
// encoding); only when the copy exists are the pyramids removed and the new
// encoding set. Then every block of the copy is written back through this
// dataset's SaveBlock, which stores it under the new encoding. A block that
// cannot be fetched or written stops the work: the old encoding comes back,
// the blocks already rewritten are written again from the copy, and the
// pyramids are rebuilt, so that the dataset is as it was.
#include "raster/DatasetRaster.h"

#include "afx/Module.h"
#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvwidgets/TvDlgProgress.h"

#include <memory>

namespace {

struct DialogCloser {
    void operator()(CTvDlgProgress* p) const
    {
        if (p->GetSafeHwnd())
            p->DestroyWindow();
        delete p;
    }
};

// Rewrites block (r, c) of the target from the copy; false when the copy's
// block cannot be fetched or the target cannot store it.
template <class SaveFn>
bool RewriteBlock(CDatasetRaster* pCopy, long r, long c, SaveFn save)
{
    CGeoImgBlock* block = nullptr;
    if (!pCopy->GetBlockAt(r, c, block) || !block)
        return false;
    block->SetModifiedFlag(TRUE);
    return save(block);
}

}  // namespace

int CDatasetRaster::Encode(CElemDataEnc::encType encType, int bShowProgress)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    if (!IsOpen())
        Open();
    if (!IsOpen() || GetEncType() != CElemDataEnc::encNone || !m_pDataSource)
        return 0;

    // The copy aside: at most 26 characters of the name and "_b".
    CString base = GetName();
    if (base.GetLength() > 26)
        base = base.Left(26);
    base += "_b";
    const CString copyName = m_pDataSource->GetUnoccupiedDatasetName(base, nullptr);
    auto* copy = dynamic_cast<CDatasetRaster*>(
        m_pDataSource->CopyDataset(this, copyName, bShowProgress, static_cast<CElemDataEnc::encType>(-1)));
    if (!copy)
        return 0;

    const bool pyramids = HasFlag(4) != 0;
    if (pyramids)
        RemovePyramids();

    std::unique_ptr<CTvDlgProgress, DialogCloser> dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgress(AfxGetThread() ? AfxGetMainWnd() : nullptr));
        if (dlg->Create() == 1) {
            dlg->SetProgressPos(0);
            dlg->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
            dlg->SetTitleMessage(13173);
        } else {
            dlg.reset();
        }
    }

    // Nothing of the old encoding may stay in this dataset's cache.
    ReleaseAllBlock();
    m_info.SetEncType(encType);
    SetModifiedFlag(1);
    SaveInfo();

    auto save = [this](CGeoImgBlock* b) { return SaveBlock(b) != FALSE; };
    const long rows = GetRowBlocks();
    const long cols = GetColBlocks();
    bool ok = true;
    long failRow = rows, failCol = 0;
    for (long i = 0; i < rows && ok; ++i) {
        copy->CacheByBlock(0, static_cast<int>(i), static_cast<int>(cols), 1, 1);
        for (long j = 0; j < cols; ++j) {
            if (!RewriteBlock(copy, i, j, save)) {
                ok = false;
                failRow = i;
                failCol = j;
                break;
            }
        }
        copy->ReleaseAllBlock();
        ReleaseAllBlock();
        if (dlg && ok) {
            dlg->SetProgressPos(static_cast<int>(i * 100 / rows));
            CString count;
            count.Format(13114, static_cast<int>(i), static_cast<int>(rows));
            dlg->FormatMessageA(13183, count);
        }
    }

    if (!ok) {
        // Back to the old encoding, and the rewritten blocks from the copy.
        m_info.SetEncType(CElemDataEnc::encNone);
        SetModifiedFlag(1);
        SaveInfo();
        for (long i = 0; i <= failRow; ++i) {
            const long end = i < failRow ? cols : failCol;
            for (long j = 0; j < end; ++j)
                RewriteBlock(copy, i, j, save);
            copy->ReleaseAllBlock();
            ReleaseAllBlock();
        }
    }

    dlg.reset();
    m_pDataSource->DeleteDataset(copyName);
    if (pyramids)
        BuildPyramid(0, 1);
    return ok ? 1 : 0;
}
