// Appending records and networks to a vector dataset.
//
// Append copies the records of a recordset (usually of another data source
// and engine) into the dataset: each record's geometry and the values of the
// attribute fields that both sides have under one name with compatible
// types. AppendNetwork copies a whole network, edges and nodes, either into
// an empty network or by merging with the nodes already there.
#include "vector/DatasetVector.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvOperator.h"
#include "tvgeom/ElemGeometry.h"
#include "tvgeom/GeoPoint.h"
#include "vector/TvVectorWork.h"
#include "afx/WinApi.h"
#include "vector/TvValueCondition.h"

#include <algorithm>
#include <vector>

namespace {

const char* const kUnit = "TvDatasetVector";

void PostError(UINT nId, int nLine) { TvGetErrorMsgObj()->SetMessage(nId, nLine, kUnit); }
void LogItem(UINT nId) { TvGetLogManageObj()->StoreItem(nId, TV_LOG_ARGUMENT); }

// Fields that Append never copies: the target maintains them itself.
const char* const kAppendSkipped[] = {"TvID",    "TvGeometry", "TvSdriW", "TvSdriN",    "TvSdriE",
                                      "TvSdriS", "TvLength",   "TvArea",  "TvPerimeter", nullptr};
// Edge fields that the merging network append leaves out (it writes the
// from- and to-nodes itself).
const char* const kEdgeSkipped[] = {"TvID",   "TvGeometry", "TvSdriW", "TvSdriN",
                                    "TvSdriE", "TvFNode",   "TvTNode", "TvSdriS", nullptr};
const char* const kNodeSkipped[] = {"TvID", "TvGeometry", nullptr};

bool InList(const CString& strName, const char* const* list)
{
    for (; *list; ++list)
        if (strName.CompareNoCase(*list) == 0)
            return true;
    return false;
}

// The class of a field type for the mapping: integers, reals, texts; 0 for
// a type that only maps to itself.
int TypeClass(short nType)
{
    switch (nType) {
    case dbByte:
    case dbInteger:
    case dbLong:
        return 1;
    case dbSingle:
    case dbDouble:
        return 2;
    case dbText:
    case dbMemo:
    case 127:  // the extended text type of some engines
        return 3;
    default:
        return 0;
    }
}

bool TypesFit(short nSource, short nTarget)
{
    if (nSource == nTarget)
        return true;
    const int c = TypeClass(nSource);
    return c != 0 && c == TypeClass(nTarget);
}

// One mapped field: where the value comes from in the source and the name
// under which it is written.
struct FieldPair {
    long nSource;
    CString strTarget;
};

// Maps the source fields (their descriptions in source order) onto the
// target's fields. bDotRule: a name "table.field" is matched as "field".
std::vector<FieldPair> MapFields(const CTvFieldInfos& source, CDatasetVector* pTarget, const char* const* skipped,
                                 bool bDotRule)
{
    std::vector<FieldPair> pairs;
    for (int i = 0; i < source.GetSize(); ++i) {
        CString name = source[i].m_strName;
        if (bDotRule) {
            const int dot = name.Find('.');
            if (dot >= 1)
                name = name.Mid(dot + 1);
        }
        if (name.IsEmpty() || InList(name, skipped))
            continue;
        CTvFieldInfo target;
        if (!pTarget->GetFieldInfo(name, target, 4))
            continue;
        if (!TypesFit(source[i].m_nType, target.m_nType))
            continue;
        pairs.push_back({i, target.m_strName});
    }
    return pairs;
}

void FieldsOf(CTvRecordset* pRecordset, CTvFieldInfos& infos)
{
    infos.RemoveAll();
    const long n = pRecordset->GetFieldCount();
    for (long i = 0; i < n; ++i) {
        CTvFieldInfo info;
        if (!pRecordset->GetFieldInfo(i, info, 4))
            info.m_strName.Empty();  // keeps the positions; an empty name maps to nothing
        infos.Add(info);
    }
}

void FieldsOf(CDatasetVector* pDataset, CTvFieldInfos& infos)
{
    infos.RemoveAll();
    const long n = pDataset->GetFieldCount();
    for (long i = 0; i < n; ++i) {
        CTvFieldInfo info;
        if (!pDataset->GetFieldInfo(i, info, 4))
            info.m_strName.Empty();
        infos.Add(info);
    }
}

bool IsNullValue(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

// The 32-bit value of a variant; false when it holds none.
bool LongOf(const VARIANT& v, long& out)
{
    if (IsNullValue(v))
        return false;
    COleVariant tmp;
    if (FAILED(VariantChangeType(&tmp, &v, 0, VT_I4)))
        return false;
    out = tmp.lVal;
    return true;
}

bool FieldLong(CTvRecordset* pRecordset, const CString& strName, long& out)
{
    COleVariant v;
    return pRecordset->GetFieldValue(strName, v) && LongOf(v, out);
}

CDatasetVector* VectorOf(CTvDataset* p) { return dynamic_cast<CDatasetVector*>(p); }

bool IsType(CTvDataset* p, CElemDatasetInfo::Type nType) { return p && p->GetType() == nType; }

CTvDataSourceStorage::Type EngineOf(CTvDataset* p)
{
    // A dataset without a data source counts as no engine of a named kind.
    return (p && p->GetDataSource()) ? p->GetDataSource()->GetEngineType()
                                     : static_cast<CTvDataSourceStorage::Type>(-1);
}

// Makes and shows the dialog of an append; null when none is wanted or it
// cannot be made.
tv::ProgressEx AppendDialog(CDatasetVector* pTarget, int bShowProgress, int nCreateFlag, bool bFieldMessage)
{
    tv::ProgressEx dlg;
    if (!bShowProgress)
        return dlg;
    dlg.reset(new CTvDlgProgressEx(tv::ProgressParent()));
    if (!dlg->Create(nCreateFlag)) {
        dlg.reset();
        return dlg;
    }
    dlg->ShowWindow(SW_SHOW);
    dlg->SetMessage(13119);
    dlg->SetProgressPos(0);
    CString title;
    title.Format(13118, static_cast<const char*>(pTarget->GetName()));
    dlg->SetTitleMessage(title);
    dlg->SetProgressPos(0);
    tv::Repaint(dlg.get());
    if (bFieldMessage)
        dlg->SetMessage(13120);
    return dlg;
}

// Progress of a record loop: every step-th record (step = n / 100, at least
// 1) the cancel test, then the position MulDiv(100, counter, n) and the
// message "(counter/n)". False when the user cancelled.
class RecordProgress {
public:
    RecordProgress(CTvDlgProgressEx* pDlg, long n) : m_pDlg(pDlg), m_n(n), m_step(std::max(1L, n / 100)) {}

    bool Step()
    {
        if (m_pDlg && m_counter % m_step == 0) {
            if (m_pDlg->IsCanceled())
                return false;
            m_pDlg->SetProgressPos(MulDiv(100, static_cast<int>(m_counter), static_cast<int>(m_n)));
            CString msg;
            msg.Format(13114, static_cast<int>(m_counter), static_cast<int>(m_n));
            m_pDlg->SetMessage(msg);
        }
        ++m_counter;
        return true;
    }

private:
    CTvDlgProgressEx* m_pDlg;
    long m_n;
    long m_step;
    long m_counter = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Append
// ---------------------------------------------------------------------------
int CDatasetVector::Append(CTvRecordset* pSource, int bShowProgress, const CString&, const CRect2D&)
{
    if (!pSource) {
        LogItem(13141);
        return 0;
    }
    if (!IsOpen())
        Open();
    if (!IsOpen())
        return 0;
    if (!CanUpdate()) {
        PostError(13109, __LINE__);
        return 0;
    }
    CDatasetVector* pSrcDs = VectorOf(pSource->GetDataset());
    if (!pSrcDs) {
        LogItem(13111);
        return 0;
    }
    if (!pSrcDs->IsOpen()) {
        PostError(13104, __LINE__);
        return 0;
    }
    const CElemDatasetInfo::Type nType = GetType();
    const CElemDatasetInfo::Type nSrcType = pSrcDs->GetType();
    if (nType != CElemDatasetInfo::Tabular) {
        const bool fits = nType == nSrcType || nType == CElemDatasetInfo::CAD ||
                          (nType == CElemDatasetInfo::Line && nSrcType == CElemDatasetInfo::Network);
        if (!pSource->HasGeometry() || !fits) {
            PostError(13112, __LINE__);
            return 0;
        }
    }

    tv::ProgressEx dlg = AppendDialog(this, bShowProgress, GetObjectCount() <= 0 ? 1 : 0, true);

    // The field mapping, built once.
    CTvFieldInfos sourceFields;
    FieldsOf(pSource, sourceFields);
    const std::vector<FieldPair> pairs = MapFields(sourceFields, this, kAppendSkipped, true);

    // The target recordset holds no records: it only receives new ones.
    CTvQueryDef def;
    def.m_strFilter = "1<0";
    if (nType == CElemDatasetInfo::Tabular)
        def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    else
        def.m_lOptions = (pSource->HasDBInfo() ? CTvQueryDef::QueryOptionAttributes : 0) |
                         (pSource->HasGeometry() ? CTvQueryDef::QueryOptionGeometry : 0);
    if (nType == CElemDatasetInfo::TIN)
        def.m_nQueryType = pSource->GetType();
    tv::HeldRecordset rs(this, Query(def));
    if (!rs)
        return 0;

    const long n = pSource->GetRecordCount();
    pSource->MoveFirst();
    rs->MoveFirst();

    // Node IDs of network parts: a node dataset of a file-database network
    // going into the node dataset of a network of another engine takes each
    // source record's TvID as its node ID.
    CDatasetVector* pSrcParent = pSrcDs->GetParentDataset();
    CDatasetVector* pParent = GetParentDataset();
    const bool bNodeIDs = IsType(pSrcParent, CElemDatasetInfo::Network) && IsType(pParent, CElemDatasetInfo::Network) &&
                          pSrcParent->GetDataSource() && EngineOf(pSrcParent) == CTvDataSourceStorage::ekQDB &&
                          pParent->GetDataSource() && EngineOf(pParent) != CTvDataSourceStorage::ekQDB;
    const CString strNodeField = bNodeIDs ? GetFieldNameBySign(fsNodeID) : CString();

    // Edge IDs between networks: the source's edge ID goes into the target's
    // edge-ID field.
    const bool bEdgeIDs = nType == CElemDatasetInfo::Network && nSrcType == CElemDatasetInfo::Network;
    CString strSrcEdge, strTgtEdge;
    if (bEdgeIDs) {
        strSrcEdge = pSrcDs->GetFieldNameBySign(fsEdgeID);
        if (strSrcEdge.IsEmpty())
            strSrcEdge = "TvID";
        strTgtEdge = GetFieldNameBySign(fsEdgeID);
    }
    // The record ID is the engine's: it is never written.
    const bool bTgtEdgeWritable = !strTgtEdge.IsEmpty() && strTgtEdge.CollateNoCase("TvID") != 0;

    // Drawing-file engines lend their geometries; the others fill one object
    // that this operation owns and reuses.
    const CTvDataSourceStorage::Type nSrcEngine = EngineOf(pSrcDs);
    const bool bLend = nSrcEngine == CTvDataSourceStorage::ekDgnFile || nSrcEngine == CTvDataSourceStorage::ekDwgFile ||
                       (nSrcEngine == CTvDataSourceStorage::ekOtherCadFile && pSrcDs->GetEncType() == CElemDataEnc::encNone);
    // Parcel and TIN records carry no geometry of their own (a parcel's
    // shape is in its parts, a TIN's in its triangles): passing records
    // without one over would drop every record of such a dataset.
    const bool bKeepEmpty = EngineOf(this) == CTvDataSourceStorage::ekQDBEx || nType == CElemDatasetInfo::Parcel ||
                            nType == CElemDatasetInfo::TIN;
    std::unique_ptr<CElemGeometry> owned;

    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    RecordProgress progress(dlg.get(), n);
    bool ok = true;
    while (!pSource->IsEOF()) {
        const long id = pSource->GetID();
        long newID;
        if (rs->HasGeometry()) {
            CElemGeometry* pGeo = nullptr;
            int got;
            if (bLend) {
                got = pSource->GetGeometryDirect(pGeo);
            } else {
                CElemGeometry* p = owned.release();
                got = pSource->GetGeometry(p);
                owned.reset(p);
                pGeo = p;
            }
            if (!got)
                pGeo = nullptr;
            if (!pGeo && !bKeepEmpty) {
                // Without a geometry the record is passed over (and not counted).
                pSource->MoveNext();
                continue;
            }
            newID = rs->AddNew(pGeo, FALSE);
        } else {
            newID = rs->AddNew(nullptr, FALSE);
        }
        // A refused write ends the append; the records written so far stay.
        if (newID < 0) {
            ok = false;
            break;
        }

        bool bEdgeWritten = false;
        for (const FieldPair& pair : pairs) {
            COleVariant v;
            if (!pSource->GetFieldValue(pair.nSource, v) || IsNullValue(v))
                continue;
            if (bEdgeIDs && pair.strTarget.CompareNoCase(strSrcEdge) == 0) {
                if (bTgtEdgeWritable)
                    rs->SetFieldValue(strTgtEdge, v);
                bEdgeWritten = true;
            } else {
                rs->SetFieldValue(pair.strTarget, v);
            }
        }
        if (bEdgeIDs && !bEdgeWritten && bTgtEdgeWritable)
            rs->SetFieldValue(strTgtEdge, COleVariant(id, VT_I4));
        if (bNodeIDs)
            rs->SetFieldValue(strNodeField, COleVariant(id, VT_I4));
        if (!rs->Update()) {
            ok = false;
            break;
        }
        pSource->MoveNext();
        if (!progress.Step()) {
            ok = false;
            break;
        }
    }

    owned.reset();
    rs.Release();
    dlg.reset();
    if (!ok)
        return 0;
    SetModifiedFlag(1);
    return 1;
}

// ---------------------------------------------------------------------------
// AppendNetwork
// ---------------------------------------------------------------------------
namespace {

int AppendNetworkCopy(CDatasetVector* pTarget, CTvRecordset* pSource, CDatasetVector* pSrcDs, int bShowProgress)
{
    tv::ProgressEx dlg = AppendDialog(pTarget, bShowProgress, 1, false);

    // The target must answer a query before anything is written.
    {
        tv::HeldRecordset probe(pTarget, pTarget->Query(CTvQueryDef()));
        if (!probe)
            return 0;
    }

    // The node IDs that the edges with geometry use.
    std::vector<long> ids;
    ids.reserve(1024);
    {
        const long n = pSource->GetRecordCount();
        RecordProgress progress(dlg.get(), n);
        std::unique_ptr<CElemGeometry> owned;
        pSource->MoveFirst();
        while (!pSource->IsEOF()) {
            CElemGeometry* p = owned.release();
            const int got = pSource->GetGeometry(p);
            owned.reset(p);
            if (got && p) {
                long v;
                if (FieldLong(pSource, "TvFNode", v))
                    ids.push_back(v);
                if (FieldLong(pSource, "TvTNode", v))
                    ids.push_back(v);
            }
            pSource->MoveNext();
            if (!progress.Step())
                return 0;
        }
    }

    // The edges, with all their fields (TvFNode and TvTNode included).
    if (!pTarget->Append(pSource, bShowProgress, CString(), CRect2D(0, 0, 0, 0)))
        return 0;

    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty()) {
        // No edge with geometry names a node: there is none to copy.
        dlg.reset();
        pTarget->SaveInfo();
        pTarget->SetModifiedFlag(0);
        return 1;
    }

    // The source nodes that the edges use, once each.
    CDatasetVector* pSrcNodes = pSrcDs->GetSubDataset1();
    tv::DatasetInUse srcNodesInUse(pSrcNodes);
    tv::HeldRecordset nodes(pSrcNodes, pSrcNodes->QueryWithIDs("TvNodeID", ids.data(),
                                                               static_cast<long>(ids.size()), 3, 0));
    if (!nodes)
        return 0;
    const int appended = pTarget->GetSubDataset1()->Append(nodes.get(), bShowProgress, CString(), CRect2D(0, 0, 0, 0));
    nodes.Release();
    if (!appended)
        return 0;

    dlg.reset();
    pTarget->SaveInfo();
    pTarget->SetModifiedFlag(0);
    return 1;
}

int AppendNetworkMerge(CDatasetVector* pTarget, CTvRecordset* pSource, CDatasetVector* pSrcDs, int bShowProgress)
{
    CDatasetVector* pSrcNodes = pSrcDs->GetSubDataset1();
    CDatasetVector* pNodes = pTarget->GetSubDataset1();
    tv::DatasetInUse srcNodesInUse(pSrcNodes);
    tv::DatasetInUse nodesInUse(pNodes);
    if (!srcNodesInUse.IsOpen() || !nodesInUse.IsOpen())
        return 0;

    tv::ProgressEx dlg = AppendDialog(pTarget, bShowProgress, 0, true);

    CTvFieldInfos fields;
    FieldsOf(pSource, fields);
    const std::vector<FieldPair> edgePairs = MapFields(fields, pTarget, kEdgeSkipped, false);
    FieldsOf(pSrcNodes, fields);
    std::vector<FieldPair> nodePairs = MapFields(fields, pNodes, kNodeSkipped, false);

    tv::HeldRecordset edges(pTarget, pTarget->Query(CTvQueryDef()));
    if (!edges)
        return 0;

    const long n = pSource->GetRecordCount();
    const CString strTgtNodeField = pTarget->GetFieldNameBySign(CDatasetVector::fsNodeID);
    const CString strSrcNodeField = pSrcNodes->GetFieldNameBySign(CDatasetVector::fsNodeID);
    // As the node dataset stores it (quoted unless plain), in the filters.
    const CString strSrcNodeText = tv::FieldInText(pSrcNodes, strSrcNodeField);
    // The node-ID field of a node is the target's to keep: a found node keeps
    // the value its edges already name, and an added node gets a fresh one.
    nodePairs.erase(std::remove_if(nodePairs.begin(), nodePairs.end(),
                                   [&](const FieldPair& p) { return p.strTarget.CompareNoCase(strTgtNodeField) == 0; }),
                    nodePairs.end());

    // New nodes are numbered on from the largest node ID of the target.
    long nextNodeID = 1;
    {
        long top;
        if (LongOf(pNodes->Statistic(strTgtNodeField, 1), top) && top >= nextNodeID)
            nextNodeID = top + 1;
    }

    pTarget->SetToleranceToDefault();

    RecordProgress progress(dlg.get(), n);
    std::unique_ptr<CElemGeometry> nodeGeo;
    pSource->MoveFirst();
    while (!pSource->IsEOF()) {
        long f = -1, t = -1;
        const bool hasF = FieldLong(pSource, "TvFNode", f);
        const bool hasT = FieldLong(pSource, "TvTNode", t);

        // The edge's two source nodes, each found among the target's nodes
        // within the snap distance or added to them. Both ends are resolved
        // afresh for every edge; a loop edge has one node for both.
        long tgtF = -1, tgtT = -1;
        bool bF = false, bT = false;
        if (hasF && hasT) {
            CTvQueryDef def;
            def.m_strFilter.Format("%s=%ld or %s=%ld", static_cast<const char*>(strSrcNodeText), f,
                                   static_cast<const char*>(strSrcNodeText), t);
            def.m_nCursorType = 3;
            tv::HeldRecordset srcNodes(pSrcNodes, pSrcNodes->Query(def));
            if (!srcNodes)
                return 0;
            srcNodes->MoveFirst();
            while (!srcNodes->IsEOF()) {
                CElemGeometry* p = nodeGeo.release();
                const int got = srcNodes->GetGeometry(p);
                nodeGeo.reset(p);
                CGeoPoint* pPoint = got ? dynamic_cast<CGeoPoint*>(p) : nullptr;
                long id;
                if (!pPoint || !FieldLong(srcNodes.get(), strSrcNodeField, id) || (id != f && id != t)) {
                    srcNodes->MoveNext();
                    continue;
                }
                CPoint2D pt;
                pPoint->GetPoint(pt);
                const double tol = pTarget->GetToleranceNodeSnap();
                CTvQueryDef near;
                near.m_nQueryType = CTvQueryDef::QueryBounds;
                near.m_rcBounds = CRect2D(pt.x - tol, pt.y + tol, pt.x + tol, pt.y - tol);
                near.m_lOptions = 3;
                tv::HeldRecordset found(pNodes, pNodes->Query(near));
                if (!found)
                    return 0;
                const long count = found->GetRecordCount();
                long value = -1;
                if (count > 1) {
                    PostError(13121, __LINE__);
                    return 0;
                }
                if (count == 1) {
                    found->MoveFirst();
                    // A target node without a node ID cannot be named by an edge.
                    if (!FieldLong(found.get(), strTgtNodeField, value)) {
                        PostError(13121, __LINE__);
                        return 0;
                    }
                    if (!found->Edit())
                        return 0;
                } else {
                    if (found->AddNew(pPoint, FALSE) < 0)
                        return 0;
                    value = nextNodeID++;
                    found->SetFieldValue(strTgtNodeField, COleVariant(value, VT_I4));
                }
                for (const FieldPair& pair : nodePairs) {
                    COleVariant v;
                    if (srcNodes->GetFieldValue(pair.nSource, v) && !IsNullValue(v))
                        found->SetFieldValue(pair.strTarget, v);
                }
                if (!found->Update())
                    return 0;
                found->Close();
                found.Release();
                if (id == f) {
                    tgtF = value;
                    bF = true;
                }
                if (id == t) {
                    tgtT = value;
                    bT = true;
                }
                srcNodes->MoveNext();
            }
        }
        nodeGeo.reset();
        if (!bF || !bT) {
            // An end without a node would name a node the target lacks.
            PostError(13121, __LINE__);
            return 0;
        }

        std::unique_ptr<CElemGeometry> edgeGeo;
        CElemGeometry* p = nullptr;
        if (!pSource->GetGeometry(p))
            p = nullptr;
        edgeGeo.reset(p);
        if (edges->AddNew(p, FALSE) < 0)
            return 0;
        edges->SetFieldValue("TvFNode", COleVariant(tgtF, VT_I4));
        edges->SetFieldValue("TvTNode", COleVariant(tgtT, VT_I4));
        for (const FieldPair& pair : edgePairs) {
            COleVariant v;
            if (pSource->GetFieldValue(pair.nSource, v) && !IsNullValue(v))
                edges->SetFieldValue(pair.strTarget, v);
        }
        if (!edges->Update())
            return 0;
        edgeGeo.reset();
        pSource->MoveNext();
        if (!progress.Step())
            return 0;
    }

    edges.Release();
    dlg.reset();
    pTarget->SaveInfo();
    pTarget->SetModifiedFlag(0);
    return 1;
}

}  // namespace

int CDatasetVector::AppendNetwork(CTvRecordset* pSource, int bShowProgress)
{
    // The way (and the channel of the argument checks) follows the target:
    // an empty network receives a copy, a network with edges a merge.
    const bool bEmpty = GetObjectCount() <= 0;
    auto report = [bEmpty](UINT nId, bool bLogInMerge, int nLine) {
        if (!bEmpty && bLogInMerge)
            LogItem(nId);
        else
            PostError(nId, nLine);
    };
    if (!pSource) {
        report(13141, true, __LINE__);
        return 0;
    }
    if (!IsOpen())
        Open();
    if (!IsOpen())
        return 0;
    if (!CanUpdate()) {
        PostError(13109, __LINE__);
        return 0;
    }
    CDatasetVector* pSrcDs = VectorOf(pSource->GetDataset());
    if (!pSrcDs) {
        report(13111, true, __LINE__);
        return 0;
    }
    if (!pSrcDs->IsOpen()) {
        report(13104, true, __LINE__);
        return 0;
    }
    if (GetType() != CElemDatasetInfo::Network || pSrcDs->GetType() != CElemDatasetInfo::Network) {
        PostError(13112, __LINE__);
        return 0;
    }
    // Both networks need their node datasets.
    CDatasetVector* pSrcNodes = pSrcDs->m_pSubDataset1;
    CDatasetVector* pNodes = m_pSubDataset1;
    if (!pSrcNodes || !pNodes) {
        PostError(13111, __LINE__);
        return 0;
    }
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(this);
    return bEmpty ? AppendNetworkCopy(this, pSource, pSrcDs, bShowProgress)
                  : AppendNetworkMerge(this, pSource, pSrcDs, bShowProgress);
}

