// Dataset copy between data sources: CreateDatasetFrom and CopyDataset.
//
// CopyDataset chooses one of four roads: the engine's own duplicate inside
// one data source, a bulk transfer through a temporary text file from a file
// database into a SQL Server data source, record appending for every other
// vector copy (with the sub-datasets and a tile companion), and a block by
// block copy (or a new link) for rasters. Every failure after the new
// dataset exists removes it again, so that a failed copy leaves nothing.
#include "datamodel/TvDataSource.h"

#include "afx/DataSourceFiles.h"
#include "afx/TextUtf8.h"
#include "afx/Module.h"
#include "afx/WinApi.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "raster/DatasetRaster.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvToolkit.h"
#include "tvwidgets/TvDlgProgress.h"
#include "vector/DatasetVector.h"
#include "vector/TvVectorWork.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kUnit = "TvDataSource";

using Kind = CTvDataSourceStorage::Type;

void PostError(UINT nId, int nLine) { TvGetErrorMsgObj()->SetMessage(nId, nLine, kUnit); }
void LogArgument(UINT nId) { TvGetLogManageObj()->StoreItem(nId, TV_LOG_ARGUMENT); }

long VariantLong(const COleVariant& v)
{
    COleVariant tmp;
    if (FAILED(VariantChangeType(&tmp, &v, 0, VT_I4)))
        return 0;
    return tmp.lVal;
}

Kind KindOf(CTvDataset* p)
{
    return (p && p->GetDataSource()) ? p->GetDataSource()->GetEngineType() : static_cast<Kind>(-1);
}

bool OpenSource(CTvDataset* pSrc)
{
    if (!pSrc->IsOpen())
        pSrc->Open();
    return pSrc->IsOpen() != 0;
}

// The unique temporary file of one bulk transfer, removed (from the folder
// it was made in) when it goes.
class TransferFile {
public:
    TransferFile()
    {
        const CString folder = GetTempFolder();
        const int fd = m_file.MakeUnique(tv::FileSystemPath(folder), "tvcopy", "", O_RDWR);
        if (fd >= 0) {
            close(fd);
            m_strPath = folder + CString(m_file.Name().c_str());
        }
    }
    ~TransferFile() { m_file.Remove(); }
    TransferFile(const TransferFile&) = delete;
    TransferFile& operator=(const TransferFile&) = delete;
    bool Ok() const { return !m_strPath.IsEmpty(); }
    CString& Path() { return m_strPath; }

private:
    static CString GetTempFolder()
    {
        char buf[4096] = {};
        const DWORD n = GetTempPath(sizeof(buf), buf);
        CString s = (n > 0 && n < sizeof(buf)) ? CString(buf) : CString("/tmp/");
        if (s.Right(1) != "/")
            s += "/";
        return s;
    }
    tv::OwnFile m_file;
    CString m_strPath;
};

// One transfer from a source dataset into a new one through a text file:
// false when the query, the export or the import fails.
bool Transfer(CDatasetVector* pFrom, CDatasetVector* pTo, CTvQueryDef& def, EXPORT_TYPE_VERSION nVersion,
              CRect2D& rc, double& d)
{
    TransferFile file;
    if (!file.Ok())
        return false;
    tv::HeldRecordset rs(pFrom, pFrom->Query(def));
    if (!rs)
        return false;
    if (rs->Export2Txt(file.Path(), nVersion, rc, d, 1, 1, "--$") <= 0)
        return false;
    const int imported = pTo->ImportFromTxt(file.Path(), rc, d, "--$");
    rs.Release();
    return imported > 0;
}

// The new dataset goes again; answers null for the caller's return.
CTvDataset* Discard(CTvDataSource* pTarget, const CString& strName)
{
    pTarget->DeleteDataset(strName);
    return nullptr;
}

// Creates on pTo the fields of pFrom without system fields and "TvUserID".
void CopySubDatasetFields(CDatasetVector* pFrom, CDatasetVector* pTo)
{
    if (!pFrom || !pTo)
        return;
    CTvFieldInfos infos;
    pFrom->GetFieldInfos(infos, TRUE, 4);
    for (int i = infos.GetSize() - 1; i >= 0; --i)
        if (infos[i].m_strName.CompareNoCase("TvUserID") == 0)
            infos.RemoveAt(i);
    if (infos.GetSize() > 0)
        pTo->CreateFields(infos);
}

// Appends the whole of pFrom (queried with def) into pTo; false on failure.
bool AppendAll(CDatasetVector* pFrom, CDatasetVector* pTo, const CTvQueryDef& def, int bShowProgress)
{
    tv::HeldRecordset rs(pFrom, pFrom->Query(def));
    if (!rs)
        return false;
    return pTo->Append(rs.get(), bShowProgress, "", CRect2D(0, 0, 0, 0)) > 0;
}

// Copies the tile companion of pSrc into that of pNew and points the new
// main records at the companion records' new IDs. Each record moves once:
// the records to renumber are found first, by their old IDs, and then
// written one by one by their own TvID, so that a new ID that equals a later
// old ID cannot catch a record twice.
void CopyTileCompanion(CDatasetVector* pSrc, CDatasetVector* pNew, CTvQueryDef def)
{
    CDatasetVector* from = pSrc->GetNextDataset();
    CDatasetVector* to = pNew->GetNextDataset();
    if (!from || !to)
        return;
    if (!from->IsOpen())
        from->Open();
    tv::HeldRecordset src(from, from->Query(def));
    if (!src)
        return;
    CTvFieldInfos srcFields, newFields;
    from->GetFieldInfos(srcFields, FALSE, 4);
    to->GetFieldInfos(newFields, FALSE, 4);
    for (int i = 0; i < srcFields.GetSize(); ++i) {
        bool have = false;
        for (int k = 0; k < newFields.GetSize() && !have; ++k)
            have = newFields[k].m_strName.CompareNoCase(srcFields[i].m_strName) == 0;
        if (!have && !srcFields[i].IsSystemField())
            to->CreateField(srcFields[i]);
    }
    if (!to->IsOpen())
        to->Open();
    to->DeleteAllRecords();
    if (to->Append(src.get(), 0, "", CRect2D(0, 0, 0, 0)) <= 0)
        return;
    def.m_aFields.Add("TvID");
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    tv::HeldRecordset dst(to, to->Query(def));
    if (!dst)
        return;
    auto readIDs = [](CTvRecordset* rs, std::vector<long>& ids) {
        rs->MoveFirst();
        while (!rs->IsEOF()) {
            COleVariant v;
            rs->GetFieldValue("TvID", v);
            ids.push_back(VariantLong(v));
            rs->MoveNext();
        }
    };
    std::vector<long> oldIDs, newIDs;
    readIDs(src.get(), oldIDs);
    readIDs(dst.get(), newIDs);
    const size_t n = std::min(oldIDs.size(), newIDs.size());

    // Which records of the new main dataset point at which companion record.
    std::vector<std::pair<long, long>> moves;  // (main record TvID, new companion ID)
    for (size_t i = 0; i < n; ++i) {
        if (oldIDs[i] == newIDs[i])
            continue;
        CTvQueryDef q;
        q.m_nCursorType = CTvQueryDef::CursorStatic;
        q.m_lOptions = CTvQueryDef::QueryOptionAttributes;
        q.m_aFields.Add("TvID");
        q.m_strFilter.Format("TvLibTileID = %d", static_cast<int>(oldIDs[i]));
        tv::HeldRecordset hits(pNew, pNew->Query(q));
        if (!hits)
            continue;
        hits->MoveFirst();
        while (!hits->IsEOF()) {
            COleVariant v;
            hits->GetFieldValue("TvID", v);
            moves.emplace_back(VariantLong(v), newIDs[i]);
            hits->MoveNext();
        }
    }
    for (const auto& m : moves) {
        CString filter;
        filter.Format("TvID = %ld", m.first);
        pNew->UpdateField("TvLibTileID", COleVariant(static_cast<long>(m.second), VT_I4), filter);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// CreateDatasetFrom
// ---------------------------------------------------------------------------
CTvDataset* CTvDataSource::CreateDatasetFrom(const CString& strName, CTvDataset* pSrc, CElemDataEnc::encType enc)
{
    if (!IsOpen() || IsReadOnly()) {
        LogArgument(13117);
        return nullptr;
    }
    if (!pSrc || !OpenSource(pSrc)) {
        LogArgument(13104);
        return nullptr;
    }
    if (pSrc->IsVector()) {
        auto* src = dynamic_cast<CDatasetVector*>(pSrc);
        if (!src)
            return nullptr;
        CElemDatasetInfo info = *pSrc->GetDatasetInfo();
        if (enc != -1)
            info.SetEncType(enc);
        CTvDataset* created = CreateDataset(strName, info);
        auto* dst = dynamic_cast<CDatasetVector*>(created);
        if (!dst)
            return created;
        dst->UnRegisterOption(0x20000);

        const Kind srcKind = KindOf(pSrc);
        const Kind kind = GetEngineType();
        const bool textEx = srcKind == ekQDBEx && (kind == ekMsSqlStore || kind == ekOraStore);
        CDatasetVector* parent = src->GetParentDataset();
        const bool nodeDataset = parent && parent->GetType() == CElemDatasetInfo::Network;
        CTvFieldInfos infos;
        src->GetFieldInfos(infos, FALSE, 4);
        for (int i = 0; i < infos.GetSize(); ++i) {
            CTvFieldInfo info = infos[i];
            const bool system = info.IsSystemField() != 0;
            if (textEx && info.m_nType == 10 && !system)
                info.m_nType = 127;
            if (!system && info.m_strName.CompareNoCase("TvUserID") != 0) {
                dst->CreateField(info);
            } else if (nodeDataset) {
                if (info.m_strName.CompareNoCase("TvNodeID") == 0)
                    dst->CreateField(info);
            } else {
                dst->SetFieldInfo(info.m_strName, info);
            }
        }

        // The fields of every sub-dataset that both have: a TIN's second
        // (its triangles) first, then the first of any type (a network's
        // nodes, a parcel's parts, a TIN's vertices).
        CopySubDatasetFields(src->GetSubDataset2(), dst->GetSubDataset2());
        CopySubDatasetFields(src->GetSubDataset1(), dst->GetSubDataset1());

        if (srcKind == ekOraStore && kind == ekOraStore)
            dst->RefreshMetaDataByDt(src);
        dst->CopyMetadata(pSrc);
        dst->UnRegisterOption(0x10000);
        dst->UnRegisterOption(0x80);
        if (CTvToolkit::SystemHasCharset(pSrc->GetCharset()))
            dst->GetDatasetInfo()->SetCharset(pSrc->GetCharset());
        return dst;
    }

    auto* src = dynamic_cast<CDatasetRaster*>(pSrc);
    if (!src)
        return nullptr;
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    src->GetPalette(palette);
    CDatasetRaster* dst = CreateDatasetRaster(
        strName, src->GetType(), palette, src->GetPixelFormat(), static_cast<long>(src->Width()),
        static_cast<long>(src->Height()), src->GetBlockSize(), static_cast<unsigned long>(src->GetOptions()),
        enc == -1 ? src->GetEncType() : enc);
    if (dst) {
        dst->SetPalette(palette);
        dst->CopyMetadata(pSrc);
        dst->SetNoValue(src->GetNoValue());
        dst->UnRegisterOption(4);
    }
    return dst;
}

// ---------------------------------------------------------------------------
// CopyDataset
// ---------------------------------------------------------------------------
CTvDataset* CTvDataSource::CopyDataset(CTvDataset* pSrc, const CString& strName, int bShowProgress,
                                       CElemDataEnc::encType enc)
{
    if (!IsOpen() || IsReadOnly()) {
        LogArgument(13117);
        return nullptr;
    }
    if (!pSrc || !OpenSource(pSrc)) {
        LogArgument(13104);
        return nullptr;
    }
    const int type = pSrc->GetType();
    const Kind kind = GetEngineType();
    const Kind srcKind = KindOf(pSrc);
    if (kind == ekMsSql && (type == CElemDatasetInfo::Network || type == CElemDatasetInfo::PointZ ||
                            type == CElemDatasetInfo::LineM || type == CElemDatasetInfo::LineZ)) {
        PostError(13258, __LINE__);
        return nullptr;
    }
    if (srcKind == ekImagePlugin) {
        PostError(13211, __LINE__);
        return nullptr;
    }
    CTvDataSource* srcSource = pSrc->GetDataSource();
    if (srcSource == this && srcKind == kind && srcSource->GetVersion() == GetVersion() && kind != ekOraGeo &&
        kind != ekOraStore && kind != ekOtherCadFile)
        return DuplicateDataset(pSrc, strName, bShowProgress, enc);

    // ---- vector roads ---------------------------------------------------------------
    if (pSrc->IsVector()) {
        auto* src = dynamic_cast<CDatasetVector*>(pSrc);
        if (!src)
            return nullptr;
        auto* dst = dynamic_cast<CDatasetVector*>(CreateDatasetFrom(strName, pSrc, enc));
        if (!dst)
            return nullptr;
        src->UnRegisterOption(0x20000);

        if (srcKind == ekQDB && kind == ekMsSql && type != CElemDatasetInfo::TIN) {
            // Bulk road: one export and one import of a text file per dataset.
            if (src->GetObjectCount() <= 0)
                return dst;
            CTvQueryDef def;
            if (type == CElemDatasetInfo::Tabular)
                def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
            const EXPORT_TYPE_VERSION version = GetDataVersion() < 3002 ? ExportTextV1 : ExportTextV2;
            CRect2D rc;
            rc.SetRectEmpty();
            double d = 0.0;
            if (!Transfer(src, dst, def, version, rc, d))
                return Discard(this, strName);
            // A network's nodes and a parcel's parts go through a transfer
            // file of their own.
            CDatasetVector* sub = src->GetSubDataset1();
            if (sub && dst->GetSubDataset1() && OpenSource(sub) && sub->GetObjectCount() > 0 &&
                !Transfer(sub, dst->GetSubDataset1(), def, version, rc, d))
                return Discard(this, strName);
            return dst;
        }

        // Record road, in one transaction of the data source's own when the
        // caller has none.
        tv::WriteTransaction trans(this);
        CTvQueryDef def;
        def.m_nCursorType = CTvQueryDef::CursorStatic;
        if (type == CElemDatasetInfo::TIN)
            def.m_nQueryType = CTvQueryDef::QueryTinParts;
        // The second sub-dataset first (a TIN's triangles, its parts).
        if (CDatasetVector* sub = src->GetSubDataset2()) {
            if (dst->GetSubDataset2() && OpenSource(sub)) {
                if (!AppendAll(sub, dst->GetSubDataset2(), def, bShowProgress))
                    return Discard(this, strName);
                dst->GetSubDataset2()->ReleaseAllRecordsets();
            }
        }
        if (type == CElemDatasetInfo::Tabular)
            def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
        const double minZ = pSrc->GetDatasetInfo()->GetMinZ();
        const double maxZ = pSrc->GetDatasetInfo()->GetMaxZ();
        CTvQueryDef srcDef = def;
        if (srcKind == ekLayerGate)
            srcDef.m_nCursorType = CTvQueryDef::CursorDynamic;
        if (!AppendAll(src, dst, srcDef, bShowProgress))
            return Discard(this, strName);
        if (src->HasFlag(0x10000) && dst->HasFlag(0x10000))
            CopyTileCompanion(src, dst, def);
        dst->GetDatasetInfo()->SetMinZ(minZ);
        dst->GetDatasetInfo()->SetMaxZ(maxZ);
        if (type == CElemDatasetInfo::TIN) {
            dst->GetDatasetInfo()->SetBounds(pSrc->GetDatasetInfo()->GetBounds());
            dst->SetModifiedFlag(1);
        }
        if (type != CElemDatasetInfo::Tabular) {
            dst->ReleaseAllRecordsets();
            // Then the first sub-dataset of any type (a network's nodes, a
            // parcel's parts, a TIN's vertices), with a fresh definition.
            CDatasetVector* sub = src->GetSubDataset1();
            if (sub && dst->GetSubDataset1() && OpenSource(sub)) {
                CTvQueryDef subDef;
                subDef.m_nCursorType = CTvQueryDef::CursorStatic;
                if (!AppendAll(sub, dst->GetSubDataset1(), subDef, bShowProgress))
                    return Discard(this, strName);
                dst->ReleaseAllRecordsets();
            }
        }
        if (!IsDatabaseType())
            Flush("");
        return dst;
    }

    // ---- raster road ------------------------------------------------------------------
    auto* src = dynamic_cast<CDatasetRaster*>(pSrc);
    if (!src)
        return nullptr;
    const bool link = type == CElemDatasetInfo::MrSID || type == CElemDatasetInfo::ECW;
    if (link && !((srcKind == ekQDB || srcKind == ekQDBEx) && (kind == ekQDB || kind == ekQDBEx))) {
        PostError(13174, __LINE__);
        return nullptr;
    }
    tv::ProgressEx dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgressEx(tv::ProgressParent()));
        if (dlg->Create(1) == 1) {
            dlg->ShowWindow(SW_SHOW);
            dlg->SetMessage(13119);
            dlg->SetProgressPos(0);
        } else {
            dlg.reset();
        }
    }
    auto* dst = dynamic_cast<CDatasetRaster*>(CreateDatasetFrom(strName, pSrc, enc));
    if (!dst)
        return nullptr;
    dst->m_clipRegion = src->m_clipRegion;
    dst->m_strLinkPassword = src->m_strLinkPassword;

    if (link) {
        const CString file = src->GetLinkFileName();
        const CString base = srcSource ? srcSource->GetName() : CString();
        if (!file.IsEmpty() && !base.IsEmpty()) {
            // The source's stored name made absolute as its own reads make it.
            const CString path = src->GetLinkFilePath();
            const BOOL made = type == CElemDatasetInfo::MrSID ? dst->CreateMrSIDLink(path, TRUE)
                                                               : dst->CreateECWLink(path, TRUE);
            if (!made)
                return Discard(this, strName);
        }
    } else {
        const long rows = src->GetRowBlocks();
        const long cols = src->GetColBlocks();
        const long total = rows * cols;
        long step = total / 100;
        if (step == 0)
            step = total;
        long count = 0;
        for (long r = 0; r < rows; ++r) {
            for (long c = 0; c < cols; ++c) {
                CGeoImgBlock* from = nullptr;
                CGeoImgBlock* to = nullptr;
                if (!src->GetBlockAt(r, c, from) || !dst->GetBlockAt(r, c, to)) {
                    src->ReleaseAllBlock();
                    Discard(this, strName);
                    dlg.reset();
                    TvGetErrorMsgObj()->SetMessage(13259, -1, CString());
                    return nullptr;
                }
                if (from && to && from->HasData() && to->HasData()) {
                    const long n = std::min(from->GetDataSize(), to->GetDataSize());
                    std::memcpy(to->GetData(), from->GetData(), static_cast<size_t>(n));
                    to->SetModifiedFlag(TRUE);
                }
                if (dlg && step > 0 && count % step == 0) {
                    if (dlg->IsCanceled()) {
                        src->ReleaseAllBlock();
                        return Discard(this, strName);
                    }
                    dlg->SetProgressPos(MulDiv(100, static_cast<int>(count), static_cast<int>(total)));
                    CString msg;
                    msg.Format(13114, static_cast<int>(count), static_cast<int>(total));
                    dlg->SetMessage(msg);
                }
                ++count;
            }
            src->ReleaseAllBlock();
            dst->ReleaseAllBlock();
            if (dst->GetFailedSaveCount() != 0) {
                // Blocks the engine could not store are lost.
                dlg.reset();
                return Discard(this, strName);
            }
        }
        dst->m_imgHeader = src->m_imgHeader;
    }
    dst->SetGeoReference(src->GetGeoReference());
    dst->SetDescription(src->GetDescription());
    dlg.reset();
    if (type == CElemDatasetInfo::Grid || type == CElemDatasetInfo::DEM) {
        dst->SetMinZ(src->GetMinZ());
        dst->SetMaxZ(src->GetMaxZ());
        dst->SetGridColorset(src->GetColorset());
    }
    dst->SaveInfo();
    return dst;
}
