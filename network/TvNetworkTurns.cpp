// Turn tables of the network model: reading them from the turn-table
// dataset, looking turns up and writing them back to a dataset.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "network/TurnTable.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkValues.h"
#include "tvbase/TvErrorMsg.h"
#include "vector/DatasetVector.h"
#include "vector/TvValueCondition.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// TurnTable
// ---------------------------------------------------------------------------
TurnTable::~TurnTable() { std::free(m_pEntries); }

// Keeps the entries sorted by descending key and then descending other arc, the order Find's
// binary search relies on. A pair that is already present is not replaced: the search stops in
// front of the equal entry, so the newer one lands before it and is the one Find returns. FALSE
// leaves the table as it was.
BOOL TurnTable::Insert(long nKey, long nOther, double dCost)
{
    if (m_nCount < 0)
        return FALSE;
    if (m_nCount == m_nCapacity) {
        // The capacity runs 4, 8, 16 and so on, so a long series of inserts seldom reallocates.
        // The result goes into p first, because a failed realloc leaves the old block allocated
        // and m_pEntries must go on pointing to it.
        const int32_t cap = m_nCapacity < 4 ? 4 : m_nCapacity * 2;
        void* p = std::realloc(m_pEntries, static_cast<size_t>(cap) * sizeof(TurnEntry));
        if (!p)
            return FALSE;
        m_pEntries = static_cast<TurnEntry*>(p);
        m_nCapacity = cap;
    }
    const int32_t key = static_cast<int32_t>(nKey);
    const int32_t other = static_cast<int32_t>(nOther);
    // The first entry whose key is not greater (the keys descend), then,
    // among equal keys, the first whose other arc is not greater.
    int32_t lo = 0;
    int32_t hi = m_nCount;
    while (lo < hi) {
        // With the entries (9,4), (7,5), (7,2) and a new (7,3), mid 1 holds (7,5), which is
        // greater, so lo becomes 2; mid 2 holds (7,2), which is not, so hi becomes 2 and the entry
        // goes in at index 2.
        const int32_t mid = lo + (hi - lo) / 2;
        const TurnEntry& e = m_pEntries[mid];
        if (e.nKey > key || (e.nKey == key && e.nOther > other))
            lo = mid + 1;
        else
            hi = mid;
    }
    // Source and target overlap, which memmove allows and memcpy does not. When the entry goes at
    // the end, zero bytes move.
    std::memmove(m_pEntries + lo + 1, m_pEntries + lo, static_cast<size_t>(m_nCount - lo) * sizeof(TurnEntry));
    m_pEntries[lo] = {key, other, dCost};
    ++m_nCount;
    return TRUE;
}

// The result points into the entry array itself, so it holds only until the next Insert, which may
// shift the entries or move the whole block.
TurnEntry* TurnTable::Find(long nKey, long nOther)
{
    if (m_nCount <= 0)
        return nullptr;
    // The first entry of the key's run, then a scan of the run.
    int32_t lo = 0;
    int32_t hi = m_nCount;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (m_pEntries[mid].nKey > nKey)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (int32_t i = lo; i < m_nCount && m_pEntries[i].nKey == nKey; ++i)
        if (m_pEntries[i].nOther == nOther)
            return &m_pEntries[i];
    return nullptr;
}

double TurnTable::GetTurnCost(long nKey, long nOther) const
{
    // This test comes before the one on the key, so (-1, -1) gives -1.0 while (-1, 5) gives 0.0.
    if (nOther < 0)
        return -1.0;
    if (nKey < 0)
        return 0.0;
    const TurnEntry* e = const_cast<TurnTable*>(this)->Find(nKey, nOther);
    // A turn without an entry costs 0.0, which is what lets CreateTRN leave out records of zero
    // weight.
    return e ? e->dCost : 0.0;
}

// ---------------------------------------------------------------------------
// The analyst's turn tables
// ---------------------------------------------------------------------------
namespace {

const char kUnit[] = "TvNetworkAnalyst";

void PostTurnError(unsigned int nID, int nLine) { TvGetErrorMsgObj()->SetMessage(nID, nLine, kUnit); }

}  // namespace

// A new dataset is merely noted here; CreateTRN reads its turns later, prompted by the modified
// flag. Setting the same dataset again does not raise the flag, so the tables in memory are kept.
// A dataset of the wrong type is refused and the current one stays in place.
BOOL CTvNetworkAnalyst::SetDatasetTRN(CDatasetVector* pDataset)
{
    if (!pDataset) {
        CloseTRN();
        m_pDatasetTRN = nullptr;
        return TRUE;
    }
    if (pDataset == m_pDatasetTRN) {
        OpenTRN();
        return TRUE;
    }
    if (pDataset->GetType() != CElemDatasetInfo::Tabular) {
        PostTurnError(13237, __LINE__);
        return FALSE;
    }
    m_pDatasetTRN = pDataset;
    m_bTRNModified = TRUE;
    return TRUE;
}

// Reads nothing: it reopens tables that are already in memory. Without a dataset or tables the
// flag is cleared, and OpenTableAt then answers null.
void CTvNetworkAnalyst::OpenTRN() { m_bTRNOpen = (m_pDatasetTRN && m_TurnTables.GetSize() > 0) ? TRUE : FALSE; }

void CTvNetworkAnalyst::DeleteTRN()
{
    if (m_TurnTables.GetSize() == 0)
        return;
    // Nodes without turns have a null slot, which delete accepts.
    for (int i = 0; i < m_TurnTables.GetSize(); ++i)
        delete m_TurnTables[i];
    m_TurnTables.RemoveAll();
    m_bTRNOpen = FALSE;
}

// Builds one slot per node, parallel to m_NodeIDs, and gives a slot a table when the first turn of
// its node is read. The modified flag is cleared only after a full read, so after a failure the
// next call drops what was read and starts again.
BOOL CTvNetworkAnalyst::CreateTRN()
{
    if (!m_bTRNModified)
        return TRUE;
    if (!m_pDatasetTRN || !m_pDatasetNetwork)
        return FALSE;
    if (m_strTRNNodeIDField.IsEmpty() || m_strTRNArcFromIDField.IsEmpty() || m_strTRNArcToIDField.IsEmpty() ||
        m_strTRNWeightField.IsEmpty()) {
        PostTurnError(13239, __LINE__);
        return FALSE;
    }
    if (m_strNodeIDField.IsEmpty()) {
        PostTurnError(13240, __LINE__);
        return FALSE;
    }
    // The node IDs must be there before the slots are laid out, because a node's index among them
    // is its slot number in m_TurnTables.
    if (m_NodeIDs.GetSize() == 0 && !SortNodeIDs())
        return FALSE;
    DeleteTRN();
    const long nNodes = m_NodeIDs.GetSize();
    m_TurnTables.SetSize(nNodes);
    for (long i = 0; i < nNodes; ++i)
        m_TurnTables[i] = nullptr;

    if (!m_pDatasetTRN->IsOpen() && !m_pDatasetTRN->Open())
        return FALSE;
    // The four turn fields are listed, so that a setting naming no field of
    // the dataset fails the query instead of reading nothing.
    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_aFields.Add(tv::FieldInText(m_pDatasetTRN, m_strTRNNodeIDField));
    def.m_aFields.Add(tv::FieldInText(m_pDatasetTRN, m_strTRNArcFromIDField));
    def.m_aFields.Add(tv::FieldInText(m_pDatasetTRN, m_strTRNArcToIDField));
    def.m_aFields.Add(tv::FieldInText(m_pDatasetTRN, m_strTRNWeightField));
    CTvRecordset* rs = m_pDatasetTRN->Query(def);
    if (!rs)
        return FALSE;

    BOOL bOk = TRUE;
    if (!rs->IsBOF() && rs->GetRecordCount() > 0) {
        COleVariant v;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            double dWeight = 0.0;
            v.Clear();
            rs->GetFieldValue(m_strTRNWeightField, v);
            if (!tv::net::ToCost(v, dWeight) || std::isnan(dWeight))
                continue;
            // A missing turn already costs 0.0 on lookup, so a zero weight needs no entry.
            // Negative weights beyond the tolerance are kept.
            if (dWeight > -TV_TOLERANCE && dWeight < TV_TOLERANCE)
                continue;
            v.Clear();
            rs->GetFieldValue(m_strTRNNodeIDField, v);
            const long nNode = FindIndex(tv::net::ToID(v));
            // A turn at an unknown node ends the whole read with an error, unlike a record without
            // a usable weight, which is passed over.
            if (nNode < 0 || nNode >= nNodes) {
                PostTurnError(13156, __LINE__);
                bOk = FALSE;
                break;
            }
            v.Clear();
            rs->GetFieldValue(m_strTRNArcFromIDField, v);
            const int32_t nFrom = tv::net::ToID(v);
            v.Clear();
            rs->GetFieldValue(m_strTRNArcToIDField, v);
            const int32_t nTo = tv::net::ToID(v);
            // A reference to the slot, so that the table allocated below is stored in the array,
            // from where DeleteTRN frees it.
            TurnTable*& pTable = m_TurnTables[nNode];
            if (!pTable)
                pTable = new TurnTable;
            // In a reversed model the turn from arc 5 to arc 8 is stored under key 8 with other
            // arc 5, as the route is then followed from arc 8 to arc 5.
            const BOOL bIn = m_bReverse ? pTable->Insert(nTo, nFrom, dWeight) : pTable->Insert(nFrom, nTo, dWeight);
            if (!bIn) {
                bOk = FALSE;
                break;
            }
        }
    }
    // The loop is left by break and not by return, so that the recordset is released after a
    // failure too.
    m_pDatasetTRN->ReleaseRecordset(rs);
    if (!bOk)
        return FALSE;
    m_bTRNModified = FALSE;
    m_bTRNOpen = TRUE;
    return TRUE;
}

// Adds one record per stored turn and does not touch records already in the dataset, so a second
// export adds the turns again. Turns that CreateTRN passed over for their zero weight are not in
// the tables and so are not written.
BOOL CTvNetworkAnalyst::ExportTRN(CDatasetVector* pDataset)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pDataset);
    if (!pDataset || pDataset->GetType() != CElemDatasetInfo::Tabular)
        return FALSE;
    if (m_strTRNNodeIDField.IsEmpty() || m_strTRNArcFromIDField.IsEmpty() || m_strTRNArcToIDField.IsEmpty() ||
        m_strTRNWeightField.IsEmpty()) {
        PostTurnError(13239, __LINE__);
        return FALSE;
    }
    if (!pDataset->IsOpen() && !pDataset->Open())
        return FALSE;
    CTvEngToolKit::CreateValidField(pDataset, m_strTRNNodeIDField, dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(pDataset, m_strTRNArcFromIDField, dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(pDataset, m_strTRNArcToIDField, dbLong, 4, 0);
    CTvEngToolKit::CreateValidField(pDataset, m_strTRNWeightField, dbDouble, 8, 0);

    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryGeneral;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    // The condition is never true, so the recordset starts empty and serves just for adding
    // records.
    def.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs)
        return FALSE;
    BOOL bOk = TRUE;
    // The index i is used in both arrays, so the shorter one sets the limit.
    const long nTables = m_TurnTables.GetSize() < m_NodeIDs.GetSize() ? m_TurnTables.GetSize() : m_NodeIDs.GetSize();
    for (long i = 0; i < nTables && bOk; ++i) {
        const TurnTable* pTable = m_TurnTables[i];
        if (!pTable)
            continue;
        for (int32_t j = 0; j < pTable->m_nCount; ++j) {
            const TurnEntry& e = pTable->m_pEntries[j];
            // A reversed model keys its entries by the to-arc: the dataset
            // gets them back in its own orientation.
            const long nFrom = m_bReverse ? e.nOther : e.nKey;
            const long nTo = m_bReverse ? e.nKey : e.nOther;
            if (rs->AddNew(nullptr, 0) < 0) {
                bOk = FALSE;
                break;
            }
            rs->SetFieldValue(m_strTRNNodeIDField, COleVariant(static_cast<long>(m_NodeIDs[i])));
            rs->SetFieldValue(m_strTRNArcFromIDField, COleVariant(nFrom));
            rs->SetFieldValue(m_strTRNArcToIDField, COleVariant(nTo));
            rs->SetFieldValue(m_strTRNWeightField, COleVariant(e.dCost));
            if (!rs->Update()) {
                bOk = FALSE;
                break;
            }
        }
    }
    pDataset->ReleaseRecordset(rs);
    pDataset->SaveInfo();
    return bOk;
}

// Null stands alike for closed tables, an index out of range and a node without turns;
// GetTurnCostAt turns each of these into a cost of 0.0.
TurnTable* CTvNetworkAnalyst::OpenTableAt(long nNodeIndex) const
{
    if (!m_bTRNOpen || nNodeIndex < 0 || nNodeIndex >= m_TurnTables.GetSize())
        return nullptr;
    return m_TurnTables[static_cast<int>(nNodeIndex)];
}

// The arcs are passed on unswapped. In a reversed model the tables are keyed by the dataset's
// to-arc, so nFromArcID is then compared with that one.
double CTvNetworkAnalyst::GetTurnCostAt(long nNodeIndex, long nFromArcID, long nToArcID)
{
    const TurnTable* pTable = OpenTableAt(nNodeIndex);
    return pTable ? pTable->GetTurnCost(nFromArcID, nToArcID) : 0.0;
}
