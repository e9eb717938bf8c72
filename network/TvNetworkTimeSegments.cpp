// Time segments: arc impedances that depend on the time of day.
//
// Time is cut into segments by time-segment arrays (segment lengths that
// repeat as a cycle); each arc is tied to at most one array and holds one
// impedance per segment and direction. Without a window an arc's tables
// hold one entry per segment of its array. With a window they hold the
// segments of the window at m_fTimeSegTime, position i standing for segment
// (first + i) mod count. A change of that time lays every windowed arc out
// again for the new window, keeping the value of each segment that lies in
// both windows.
#include "network/TvNetworkAnalyst.h"

#include "afx/OleVariant.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvNetworkModel.h"
#include "network/TvNetworkTimeTables.h"
#include "network/TvNetworkValues.h"
#include "vector/DatasetVector.h"
#include "vector/TvValueCondition.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

using LongArray = CArray<long, long>;
using FloatArray = CArray<float, float>;
using tv::net::FindTimeSegment;
using tv::net::IntoCycle;

}  // namespace

long tv::net::FindTimeSegment(double t, const long* ends, long count)
{
    if (count <= 0 || t < 0.0 || t > static_cast<double>(ends[count - 1]))
        return -1;
    long low = 0;
    long high = count - 1;
    while (low <= high) {
        const long middle = (low + high) / 2;
        const double e = static_cast<double>(ends[middle]);
        if (e == t)
            return middle;
        if (e < t)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return low;
}

double tv::net::IntoCycle(double t, double T)
{
    if (t <= T || T <= 0.0)
        return t;
    const double r = std::fmod(t, T);
    return r == 0.0 ? T : r;
}

namespace {

// The positions of a window [first, first + n) in a cycle of count
// segments: the position of segment s, or -1 when s lies outside.
long WindowPosition(long s, long first, long n, long count)
{
    if (count <= 0 || s < 0 || s >= count)
        return -1;
    const long pos = (s - first + count) % count;
    return pos < n ? pos : -1;
}

// The impedances laid out again from one window (first, n) to another
// (first2, n2) of the same cycle: a segment in both keeps its value, a
// segment new to the window starts at 0.
void Relayout(FloatArray& imps, long first, long n, long first2, long n2, long count)
{
    std::vector<float> out(static_cast<size_t>(std::max(n2, 0L)), 0.0f);
    for (long i = 0; i < n2; ++i) {
        const long s = (first2 + i) % count;
        const long old = WindowPosition(s, first, n, count);
        if (old >= 0 && old < imps.GetSize())
            out[static_cast<size_t>(i)] = imps[old];
    }
    imps.SetSize(static_cast<int>(out.size()));
    for (size_t i = 0; i < out.size(); ++i)
        imps[static_cast<int>(i)] = out[i];
}

void ZeroFill(FloatArray& imps, long n)
{
    imps.SetSize(static_cast<int>(std::max(n, 0L)));
    for (int i = 0; i < imps.GetSize(); ++i)
        imps[i] = 0.0f;
}

// A field value as a float; false for no value.
bool ReadFloat(CTvRecordset* rs, long nField, float& f)
{
    COleVariant v;
    double d = 0.0;
    if (!rs->GetFieldValue(nField, v) || !tv::net::ToCost(v, d))
        return false;
    f = static_cast<float>(d);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The time-segment model
// ---------------------------------------------------------------------------
bool CTvNetworkAnalyst::TimeModelReady() const { return m_NodeIDs.GetSize() > 0 && m_ArcTimeSeg.GetSize() > 0; }

long CTvNetworkAnalyst::TimeSegIndex(long nID) const
{
    for (int i = 0; i < m_TimeSegIDs.GetSize(); ++i)
        if (m_TimeSegIDs[i] == nID)
            return i;
    return -1;
}

long CTvNetworkAnalyst::ArcTimeSegOf(long nArcIndex) const
{
    if (nArcIndex < 0 || nArcIndex >= m_ArcTimeSeg.GetSize())
        return -1;
    return m_ArcTimeSeg[static_cast<int>(nArcIndex)];
}

int CTvNetworkAnalyst::InitTimeSegMatrix(float fWindow)
{
    DropTimeImpPack();
    if (!m_pDatasetNetwork)
        return 0;
    const long nRecords = m_pDatasetNetwork->GetObjectCount();
    if (nRecords <= 0)
        return 0;
    m_TimeSegIDs.RemoveAll();
    m_TimeSegLengths.RemoveAll();
    m_TimeSegEnds.RemoveAll();
    m_ArcTimeSeg.RemoveAll();
    m_ArcFTImps.RemoveAll();
    m_ArcTFImps.RemoveAll();
    m_ArcFTImps.SetSize(static_cast<int>(nRecords));
    m_ArcTFImps.SetSize(static_cast<int>(nRecords));
    m_ArcTimeSeg.SetSize(static_cast<int>(nRecords));
    for (int i = 0; i < m_ArcTimeSeg.GetSize(); ++i)
        m_ArcTimeSeg[i] = -1;
    m_fTimeWindow = fWindow > 0.0f ? fWindow : 0.0f;
    m_fTimeSegTime = -1.0f;
    return 1;
}

int CTvNetworkAnalyst::SetTimeSegmentArray(CArray<long, long>& lengths, long nID)
{
    DropTimeImpPack();
    if (!TimeModelReady() || lengths.GetSize() == 0)
        return 0;
    for (int i = 0; i < lengths.GetSize(); ++i)
        if (lengths[i] < 1)
            return 0;
    const long nCount = lengths.GetSize();
    long a = TimeSegIndex(nID);
    // The windows of the tied arcs before and after the change.
    long first = 0, n = 0, first2 = 0, n2 = 0;
    const bool bWindowed = m_fTimeWindow > 0.0f && m_fTimeSegTime >= 0.0f;
    if (a < 0) {
        a = m_TimeSegIDs.Add(nID);
        m_TimeSegLengths.SetSize(a + 1);
        m_TimeSegEnds.SetSize(a + 1);
    } else if (bWindowed) {
        WindowOf(a, m_fTimeSegTime, first, n);
    }
    const long nOldCount = m_TimeSegLengths[static_cast<int>(a)].GetSize();
    LongArray& len = m_TimeSegLengths[static_cast<int>(a)];
    LongArray& ends = m_TimeSegEnds[static_cast<int>(a)];
    len.Copy(lengths);
    ends.SetSize(static_cast<int>(nCount));
    long sum = 0;
    for (long j = 0; j < nCount; ++j) {
        sum += lengths[static_cast<int>(j)];
        ends[static_cast<int>(j)] = sum;
    }
    if (nOldCount == 0)
        return 1;
    // The tied arcs: a changed count starts them afresh; an equal count
    // keeps their values (with a window, each segment's value follows it
    // into the window the new boundaries give).
    if (bWindowed && !WindowOf(a, m_fTimeSegTime, first2, n2)) {
        first2 = 0;
        n2 = nCount;
    }
    for (int k = 0; k < m_ArcTimeSeg.GetSize(); ++k) {
        if (m_ArcTimeSeg[k] != a)
            continue;
        if (nOldCount != nCount) {
            ZeroFill(m_ArcFTImps[k], bWindowed ? n2 : nCount);
            ZeroFill(m_ArcTFImps[k], bWindowed ? n2 : nCount);
        } else if (bWindowed) {
            Relayout(m_ArcFTImps[k], first, n, first2, n2, nCount);
            Relayout(m_ArcTFImps[k], first, n, first2, n2, nCount);
        }
    }
    return 1;
}

int CTvNetworkAnalyst::DeleteTimeSegmentArray(long nID)
{
    DropTimeImpPack();
    if (!TimeModelReady())
        return 0;
    const long a = TimeSegIndex(nID);
    if (a < 0)
        return 0;
    for (int k = 0; k < m_ArcTimeSeg.GetSize(); ++k) {
        if (m_ArcTimeSeg[k] == a)
            m_ArcTimeSeg[k] = -1;
        else if (m_ArcTimeSeg[k] > a)
            --m_ArcTimeSeg[k];
    }
    m_TimeSegIDs.RemoveAt(static_cast<int>(a));
    m_TimeSegLengths.RemoveAt(static_cast<int>(a));
    m_TimeSegEnds.RemoveAt(static_cast<int>(a));
    return 1;
}

int CTvNetworkAnalyst::GetTimeSegmentArray(long nID, CArray<long, long>& lengths)
{
    if (!TimeModelReady())
        return 0;
    const long a = TimeSegIndex(nID);
    if (a < 0)
        return 0;
    lengths.Copy(m_TimeSegLengths[static_cast<int>(a)]);
    return 1;
}

void CTvNetworkAnalyst::DropTimeImpPack()
{
    delete m_pTimeImpPack;
    m_pTimeImpPack = nullptr;
}

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::GetValidTimeSegIDs(float fTime, long nIndex, long& nFirst, long& nLast)
{
    if (!(m_fTimeWindow > 0.0f) || fTime < 0.0f || nIndex < 0 || nIndex >= m_TimeSegEnds.GetSize())
        return 0;
    nFirst = -1;
    nLast = -1;
    const LongArray& ends = m_TimeSegEnds[static_cast<int>(nIndex)];
    const long count = ends.GetSize();
    if (count <= 0)
        return 0;
    const double T = static_cast<double>(ends[static_cast<int>(count - 1)]);
    const double t = IntoCycle(fTime, T);
    nFirst = FindTimeSegment(t, ends.GetData(), count);
    double end = t + std::min(T, static_cast<double>(m_fTimeWindow));
    bool bWrapped = false;
    if (end > T) {
        end = IntoCycle(end, T);
        bWrapped = true;
    }
    nLast = FindTimeSegment(end, ends.GetData(), count);
    return bWrapped ? 0 : 1;
}

bool CTvNetworkAnalyst::WindowOf(long nIndex, float fTime, long& nFirst, long& nCount)
{
    long first = -1;
    long last = -1;
    const int bNotWrapped = GetValidTimeSegIDs(fTime, nIndex, first, last);
    if (first < 0 || last < 0)
        return false;
    const long count = m_TimeSegEnds[static_cast<int>(nIndex)].GetSize();
    nFirst = first;
    if (first == last)
        nCount = bNotWrapped ? 1 : count;
    else if (first < last)
        nCount = last - first + 1;
    else
        nCount = last + count + 1 - first;
    return true;
}

int CTvNetworkAnalyst::GetValidTimeSegIDs(float fTime, long nID, CArray<long, long&>& ids)
{
    const long a = TimeSegIndex(nID);
    long first = 0;
    long n = 0;
    if (a < 0 || !WindowOf(a, fTime, first, n))
        return 0;
    const long count = m_TimeSegEnds[static_cast<int>(a)].GetSize();
    ids.RemoveAll();
    for (long j = 0; j < n; ++j) {
        long s = (first + j) % count;
        ids.Add(s);
    }
    return 1;
}

bool CTvNetworkAnalyst::LayOutWindows(float fTime)
{
    if (!(m_fTimeWindow > 0.0f) || fTime < 0.0f)
        return false;
    if (fTime == m_fTimeSegTime)
        return true;
    DropTimeImpPack();
    const long nArrays = m_TimeSegIDs.GetSize();
    std::vector<long> first(static_cast<size_t>(nArrays), 0), n(first), first2(first), n2(first);
    std::vector<bool> had(static_cast<size_t>(nArrays), false);
    for (long a = 0; a < nArrays; ++a) {
        if (!WindowOf(a, fTime, first2[a], n2[a]))
            return false;
        had[a] = m_fTimeSegTime >= 0.0f && WindowOf(a, m_fTimeSegTime, first[a], n[a]);
    }
    for (int k = 0; k < m_ArcTimeSeg.GetSize(); ++k) {
        const long a = m_ArcTimeSeg[k];
        if (a < 0 || a >= nArrays)
            continue;
        const long count = m_TimeSegEnds[static_cast<int>(a)].GetSize();
        if (had[a]) {
            Relayout(m_ArcFTImps[k], first[a], n[a], first2[a], n2[a], count);
            Relayout(m_ArcTFImps[k], first[a], n[a], first2[a], n2[a], count);
        } else {
            ZeroFill(m_ArcFTImps[k], n2[a]);
            ZeroFill(m_ArcTFImps[k], n2[a]);
        }
    }
    m_fTimeSegTime = fTime;
    return true;
}

// ---------------------------------------------------------------------------
// Loading impedances
// ---------------------------------------------------------------------------
int CTvNetworkAnalyst::SetTimeSegmentInfo(CDatasetVector* pDataset, CString strTimeSegIDField,
                                          CString strArcIDField, long nID, CStringArray& ftFields,
                                          CArray<long, long>& ftSegIndexes, CStringArray& tfFields,
                                          CArray<long, long>& tfSegIndexes, float fTime)
{
    DropTimeImpPack();
    if (!TimeModelReady() || !pDataset || ftFields.GetSize() != ftSegIndexes.GetSize() ||
        tfFields.GetSize() != tfSegIndexes.GetSize())
        return 0;
    const bool bPerRecord = nID < 0;
    long nFixed = -1;
    if (!bPerRecord) {
        nFixed = TimeSegIndex(nID);
        if (nFixed < 0)
            return 0;
    }
    const bool bWindow = m_fTimeWindow > 0.0f;
    if (bWindow && fTime < 0.0f) {
        fTime = m_fTimeSegTime;
        if (fTime < 0.0f)
            return 0;
    }

    const bool bWasOpen = pDataset->IsOpen() != 0;
    if (!bWasOpen)
        pDataset->Open();
    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    def.m_nCursorType = CTvQueryDef::CursorStatic;
    if (!bPerRecord)
        def.m_strFilter.Format("%s=%d", static_cast<const char*>(tv::FieldInText(pDataset, strTimeSegIDField)),
                               static_cast<int>(nID));
    CTvRecordset* rs = pDataset->Query(def);
    if (!rs)
        return 0;
    auto fail = [&]() {
        pDataset->ReleaseRecordset(rs);
        return 0;
    };
    if (bWindow && !LayOutWindows(fTime))
        return fail();

    // The recordset's field of each impedance name (-1: none).
    std::vector<long> ftAt(static_cast<size_t>(ftFields.GetSize()), -1);
    std::vector<long> tfAt(static_cast<size_t>(tfFields.GetSize()), -1);
    for (long f = 0; f < rs->GetFieldCount(); ++f) {
        CTvFieldInfo info;
        if (!rs->GetFieldInfo(f, info, 4))
            continue;
        for (int j = 0; j < ftFields.GetSize(); ++j)
            if (info.m_strName.CompareNoCase(ftFields[j]) == 0)
                ftAt[static_cast<size_t>(j)] = f;
        for (int j = 0; j < tfFields.GetSize(); ++j)
            if (info.m_strName.CompareNoCase(tfFields[j]) == 0)
                tfAt[static_cast<size_t>(j)] = f;
    }

    const tagArcInfo* arcs = m_ArcInfos.GetData();
    const long nArcs = m_ArcInfos.GetSize();
    if (!rs->IsBOF() && rs->GetRecordCount() > 0) {
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            COleVariant v;
            rs->GetFieldValue(strArcIDField, v);
            const long k = FindIndex(tv::net::ToID(v), arcs, nArcs);
            // An unknown arc ends the load; the records before keep their values.
            if (k < 0)
                return fail();
            long a = nFixed;
            if (bPerRecord) {
                COleVariant w;
                rs->GetFieldValue(strTimeSegIDField, w);
                a = TimeSegIndex(tv::net::ToID(w));
                if (a < 0)
                    continue;
            }
            // An arc outside the per-arc tables can hold no impedances.
            if (k >= m_ArcTimeSeg.GetSize())
                continue;
            const long count = m_TimeSegEnds[static_cast<int>(a)].GetSize();
            long first = 0;
            long n = count;
            if (bWindow && !WindowOf(a, fTime, first, n))
                continue;
            if (m_ArcTimeSeg[static_cast<int>(k)] != a) {
                m_ArcTimeSeg[static_cast<int>(k)] = a;
                ZeroFill(m_ArcFTImps[static_cast<int>(k)], n);
                ZeroFill(m_ArcTFImps[static_cast<int>(k)], n);
            }
            auto store = [&](const std::vector<long>& at, const CArray<long, long>& segs, FloatArray& imps) {
                for (size_t j = 0; j < at.size(); ++j) {
                    const long s = segs[static_cast<int>(j)];
                    float f = 0.0f;
                    if (at[j] < 0 || s < 0 || s >= count || !ReadFloat(rs, at[j], f))
                        continue;
                    const long pos = bWindow ? WindowPosition(s, first, n, count) : s;
                    if (pos >= 0 && pos < imps.GetSize())
                        imps[static_cast<int>(pos)] = f;
                }
            };
            store(ftAt, ftSegIndexes, m_ArcFTImps[static_cast<int>(k)]);
            store(tfAt, tfSegIndexes, m_ArcTFImps[static_cast<int>(k)]);
        }
    }
    pDataset->ReleaseRecordset(rs);
    if (!bWasOpen)
        pDataset->Close();
    return 1;
}

int CTvNetworkAnalyst::SetTimeSegmentInfo(TimeSegmentInfo& info, float fTime)
{
    DropTimeImpPack();
    if (!TimeModelReady() || info.m_aSegIndexes.GetSize() != info.m_aImps.GetSize())
        return 0;
    const long k = FindIndex(info.m_nArcID < 0 ? -info.m_nArcID : info.m_nArcID, m_ArcInfos.GetData(),
                             m_ArcInfos.GetSize());
    const long a = TimeSegIndex(info.m_nTimeSegID);
    if (k < 0 || k >= m_ArcTimeSeg.GetSize() || a < 0)
        return 0;
    const bool bWindow = m_fTimeWindow > 0.0f;
    if (bWindow && fTime < 0.0f) {
        fTime = m_fTimeSegTime;
        if (fTime < 0.0f)
            return 0;
    }
    const int ki = static_cast<int>(k);
    const long count = m_TimeSegEnds[static_cast<int>(a)].GetSize();
    long first = 0;
    long n = count;
    if (bWindow) {
        if (!LayOutWindows(fTime) || !WindowOf(a, fTime, first, n))
            return 0;
        if (m_ArcTimeSeg[ki] != a) {
            m_ArcTimeSeg[ki] = a;
            ZeroFill(m_ArcFTImps[ki], n);
            ZeroFill(m_ArcTFImps[ki], n);
        }
    } else if (m_ArcTimeSeg[ki] != a) {
        const long old = m_ArcTimeSeg[ki];
        const long oldCount = old >= 0 ? m_TimeSegEnds[static_cast<int>(old)].GetSize() : -1;
        m_ArcTimeSeg[ki] = a;
        if (old < 0 || oldCount != count) {
            ZeroFill(m_ArcFTImps[ki], count);
            ZeroFill(m_ArcTFImps[ki], count);
        }
    }
    FloatArray& imps = info.m_nArcID < 1 ? m_ArcTFImps[ki] : m_ArcFTImps[ki];
    for (int j = 0; j < info.m_aSegIndexes.GetSize(); ++j) {
        const long s = info.m_aSegIndexes[j];
        const long pos = bWindow ? WindowPosition(s, first, n, count) : (s >= 0 && s < count ? s : -1);
        if (pos >= 0 && pos < imps.GetSize())
            imps[static_cast<int>(pos)] = info.m_aImps[j];
    }
    return 1;
}

int CTvNetworkAnalyst::SetTimeSegmentInfo(TimeSegmentInfoEx& info, float fTime)
{
    DropTimeImpPack();
    if (!TimeModelReady() || info.m_aArcIDs.GetSize() != info.m_aImps.GetSize() || info.m_nSegIndex < 0)
        return 0;
    long aGiven = -1;
    if (info.m_nTimeSegID != -1) {
        aGiven = TimeSegIndex(info.m_nTimeSegID);
        if (aGiven < 0)
            return 0;
    }
    const bool bWindow = m_fTimeWindow > 0.0f;
    if (bWindow && fTime < 0.0f)
        fTime = m_fTimeSegTime;
    // A new time lays every windowed arc out for its window.
    if (bWindow && fTime >= 0.0f)
        LayOutWindows(fTime);
    const long s = info.m_nSegIndex;
    for (int j = 0; j < info.m_aArcIDs.GetSize(); ++j) {
        const long id = info.m_aArcIDs[j];
        const long k = FindIndex(id < 0 ? -id : id, m_ArcInfos.GetData(), m_ArcInfos.GetSize());
        const long a = ArcTimeSegOf(k);
        if (a < 0 || a >= m_TimeSegEnds.GetSize() || (aGiven >= 0 && a != aGiven))
            continue;
        const long count = m_TimeSegEnds[static_cast<int>(a)].GetSize();
        if (s >= count)
            continue;
        long pos = s;
        if (bWindow) {
            long first = 0;
            long n = 0;
            if (!WindowOf(a, fTime, first, n))
                continue;
            pos = WindowPosition(s, first, n, count);
            if (pos < 0)
                continue;
        }
        FloatArray& imps = id < 1 ? m_ArcTFImps[static_cast<int>(k)] : m_ArcFTImps[static_cast<int>(k)];
        if (pos < imps.GetSize())
            imps[static_cast<int>(pos)] = info.m_aImps[j];
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The impedance of an arc at a time
// ---------------------------------------------------------------------------
double CTvNetworkAnalyst::GetEdgeImpTimeSensitive(long nArcID, long nFromNodeID, long nToNodeID, float fTime)
{
    if (fTime < 0.0f || m_ArcTimeSeg.GetSize() == 0)
        return -1.0;
    const long u = FindIndex(nFromNodeID);
    const long v = FindIndex(nToNodeID);
    if (u < 0 || u >= m_AdjLists.GetSize() || v < 0)
        return -1.0;
    const AdjacencyRecordList* list = m_AdjLists[static_cast<int>(u)];
    if (!list)
        return -1.0;
    const AdjacencyRecord* rec = nullptr;
    for (int32_t i = 0; i < list->m_nCount && !rec; ++i)
        if (list->m_pRecords[i].nNeighbour == v && list->m_pRecords[i].nArcID == nArcID)
            rec = &list->m_pRecords[i];
    if (!rec)
        return -1.0;
    const long si = rec->nArcIndex;
    const long k = si > 0 ? si - 1 : -si - 1;
    const long a = ArcTimeSegOf(k);
    if (a < 0 || a >= m_TimeSegEnds.GetSize())
        return -1.0;
    const LongArray& ends = m_TimeSegEnds[static_cast<int>(a)];
    const long count = ends.GetSize();
    if (count <= 0)
        return -1.0;
    const double t = std::floor(IntoCycle(fTime, static_cast<double>(ends[static_cast<int>(count - 1)])));
    long pos = FindTimeSegment(t, ends.GetData(), count);
    if (pos < 0)
        return -1.0;
    if (m_fTimeWindow > 0.0f) {
        long first = 0;
        long n = 0;
        if (!WindowOf(a, m_fTimeSegTime, first, n))
            return -1.0;
        pos = WindowPosition(pos, first, n, count);
        if (pos < 0)
            return -1.0;
    }
    const FloatArray& imps = si > 0 ? m_ArcFTImps[static_cast<int>(k)] : m_ArcTFImps[static_cast<int>(k)];
    if (pos >= imps.GetSize())
        return -1.0;
    return static_cast<double>(imps[static_cast<int>(pos)]);
}
