// Grid value tables: for a raster of integer cells, each value held and the
// number of cells holding it, written as a tabular dataset ("<name>_VAT" by
// default) with the fields "GridValue" and "GridCount". Records come in
// increasing order of value, followed by one record of the no-value and the
// cells not counted under a value. Cells are compared with the no-value as
// they hold it (see CDatasetRaster::GetNoValue), so the cells of a grid of
// 4 bits or more that were never written count in the no-value record. A
// 1-bit raster has exactly the two records of 0 and 1, whatever its
// no-value (a count may be 0).
//
// Counting uses a direct array indexed by the value: 16 or 256 counters,
// 65536 for 16-bit cells (signed, -32768 to 32767), and one per value of a
// long grid's range between its stored extremes, computed first when they
// are not valid. A long grid's range wider than one window of values is
// counted window by window, one scan of the raster per window that holds a
// value (the first scan finds them), so that the array stays small.
#include "raster/DatasetRaster.h"

#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvRecordset.h"
#include "datamodel/TvWriteTransaction.h"
#include "raster/RasterRowScan.h"
#include "vector/DatasetVector.h"
#include "vector/TvVectorWork.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// Values counted per scan of a wide long grid.
const long long kWindow = 100000;

const char* const kValueField = "GridValue";
const char* const kCountField = "GridCount";

// The counts are 32-bit fields; a count beyond that range is written as
// the largest one.
long ToField(long long n) { return n > INT32_MAX ? INT32_MAX : static_cast<long>(n); }

// A stored Z value truncated toward zero to a 32-bit integer.
long long TruncateZ(double z)
{
    if (!(z > -2147483649.0))
        return INT32_MIN;
    if (!(z < 2147483648.0))
        return INT32_MAX;
    return static_cast<long long>(z);
}

// Closes a dataset at the end of the call when the call opened or made it.
struct CloseOnExit {
    CTvDataset* p = nullptr;
    ~CloseOnExit()
    {
        if (p && p->IsOpen())
            p->Close();
    }
};

// Appends the records through one recordset of the table, handed back to
// the table at the end.
class RecordWriter {
public:
    explicit RecordWriter(CDatasetVector* pTable) : m_table(pTable) {}
    ~RecordWriter() { Finish(); }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    bool Start()
    {
        if (m_rs)
            return true;
        CTvQueryDef def;
        def.m_strFilter = "1<0";  // no record: a cursor for appending
        def.m_lMode = 2;
        m_rs = m_table->Query(def);
        return m_rs != nullptr;
    }
    bool Write(long long nValue, long long nCount)
    {
        if (!m_rs || m_rs->AddNew(nullptr, FALSE) < 0)
            return false;
        m_bWritten = true;
        return m_rs->SetFieldValue(CString(kValueField), COleVariant(static_cast<long>(nValue), VT_I4)) &&
               m_rs->SetFieldValue(CString(kCountField), COleVariant(ToField(nCount), VT_I4)) && m_rs->Update();
    }
    bool Written() const { return m_bWritten; }
    void Finish()
    {
        if (!m_rs)
            return;
        m_rs->Close();
        m_table->ReleaseRecordset(m_rs);
        m_rs = nullptr;
    }

private:
    CDatasetVector* m_table;
    CTvRecordset* m_rs = nullptr;
    bool m_bWritten = false;
};

bool HasValueFields(CDatasetVector* p)
{
    CTvFieldInfo info;
    return p->GetFieldInfo(CString(kValueField), info, 0) && p->GetFieldInfo(CString(kCountField), info, 0);
}

}  // namespace

CDatasetVector* CDatasetRaster::GetValueTable(CTvDataSource* pDataSource, const CString& strName)
{
    CTvDataSource* ds = pDataSource ? pDataSource : GetDataSource();
    if (!ds)
        return nullptr;
    CString name = strName;
    if (name.IsEmpty())
        name.Format("%s_VAT", static_cast<const char*>(GetName()));
    CTvDataset* p = ds->GetDataset(name);
    if (!p || !p->IsVector() || p->GetType() != CElemDatasetInfo::Tabular)
        return nullptr;
    return dynamic_cast<CDatasetVector*>(p);
}

CDatasetVector* CDatasetRaster::BuildValueTable(CTvDataSource* pDataSource, const CString& strName,
                                                int bShowProgress)
{
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pDataSource);
    tv::DatasetInUse raster(this);
    if (!raster.IsOpen())
        return nullptr;
    // The format first: a raster that cannot be counted leaves any table
    // of the name as it is.
    const ImgPixelFormat format = GetPixelFormat();
    if (format != ipf1Bit && format != ipf4Bit && format != ipf8Bit && format != ipf16Bit && format != ipfLong)
        return nullptr;
    CTvDataSource* ds = pDataSource ? pDataSource : GetDataSource();
    if (!ds)
        return nullptr;
    CString name = strName;
    if (name.IsEmpty())
        name.Format("%s_VAT", static_cast<const char*>(GetName()));

    // A long grid's range: the stored extremes, computed first when they are
    // not valid or were never computed (an empty range). Cells still in the
    // cache are saved first, so that the stored range covers them.
    long long lo = 0, n = 0;
    if (format == ipfLong) {
        ReleaseAllBlock();
        if (!m_info.IsValidExtremum() || m_info.GetMaxZ() < m_info.GetMinZ()) {
            double dMax = 0.0, dMin = 0.0;
            if (!CalculateExtremum(dMax, dMin, nullptr, nullptr, nullptr, 0))
                return nullptr;
        }
        // No valid extremes left: no cell holds a value, all count as no-value.
        if (m_info.IsValidExtremum() && m_info.GetMaxZ() >= m_info.GetMinZ()) {
            lo = TruncateZ(m_info.GetMinZ());
            n = TruncateZ(m_info.GetMaxZ()) - lo + 1;
        }
    }

    // The table: an existing one is emptied (only when it is a value table:
    // another table of the name is not ours to empty); else it is made.
    CDatasetVector* table = GetValueTable(ds, name);
    if (!table && ds->GetDataset(name))
        return nullptr;  // the name belongs to another kind of dataset
    CloseOnExit tableClose;
    if (table) {
        if (!table->IsOpen()) {
            if (!table->Open())
                return nullptr;
            tableClose.p = table;
        }
        if (!HasValueFields(table))
            return nullptr;
        if (table->GetObjectCount() > 0 && !table->DeleteAllRecords())
            return nullptr;
    } else {
        table = ds->CreateDatasetVector(name, CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 2000, 2000));
        if (!table)
            return nullptr;
        tableClose.p = table;
        if (!table->IsOpen())
            table->Open();
        table->CreateField(CString(kValueField), dbLong, 4, 0);
        table->CreateField(CString(kCountField), dbLong, 4, 0);
    }

    tv::ProgressEx dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgressEx(tv::ProgressParent()));
        if (dlg->Create(1) == 1) {
            dlg->SetProgressPos(0);
            dlg->ShowWindow(SW_SHOW);
            dlg->SetMessage(13173);
            tv::Repaint(dlg.get());
        } else {
            dlg.reset();
        }
    }
    const long height = static_cast<long>(Height());
    const long bs = GetBlockSize() > 0 ? GetBlockSize() : 1;
    const std::function<bool(long)> beforeRow = [&](long y) {
        if (!dlg || y % bs != 0)
            return true;
        if (dlg->IsCanceled())
            return false;
        dlg->SetProgressPos(static_cast<int>(100LL * y / height));
        CString text;
        text.Format(13114, static_cast<int>(y), static_cast<int>(height));
        dlg->FormatMessageA(13183, text);
        return true;
    };

    // Cells holding the no-value as the cells hold it (cut to the format
    // when it cannot hold the no-value itself) are counted in the no-value
    // record, which carries the no-value itself.
    const long long nv = static_cast<long long>(GetCellNoValue());
    const long long nvRecord = m_nNoValue;
    RecordWriter writer(table);
    long long nvCount = 0;
    bool ok = true;
    // The counters from a base value written as records (those above 0).
    auto writeCounts = [&](const std::vector<long long>& counts, long long base) {
        if (!writer.Start())
            return false;
        for (size_t i = 0; i < counts.size(); ++i)
            if (counts[i] > 0 && !writer.Write(base + static_cast<long long>(i), counts[i]))
                return false;
        return true;
    };
    // Moves the counter of the no-value (when in the array) to its record.
    auto takeNoValue = [&](std::vector<long long>& counts, long long base) {
        const long long i = nv - base;
        if (i >= 0 && i < static_cast<long long>(counts.size())) {
            nvCount += counts[static_cast<size_t>(i)];
            counts[static_cast<size_t>(i)] = 0;
        }
    };

    switch (format) {
    case ipf1Bit: {
        long long ones = 0, total = 0;
        ok = tv::ScanRasterRows(this, beforeRow, [&](const BYTE* c, long, long count, long) {
            const long bytes = count / 8;
            for (long k = 0; k < bytes; ++k)
                ones += __builtin_popcount(c[k]);
            for (long i = bytes * 8; i < count; ++i)
                ones += (c[i >> 3] >> (7 - (i & 7))) & 1;
            total += count;
        }) == tv::RowScanDone;
        // The table counts 1-bit cells under their values whatever the
        // no-value: the records of 0 and 1, also when a count is 0, and no
        // no-value record.
        ok = ok && writer.Start() && writer.Write(0, total - ones) && writer.Write(1, ones);
        break;
    }
    case ipf4Bit:
    case ipf8Bit:
    case ipf16Bit: {
        const long long base = format == ipf16Bit ? -32768 : 0;
        std::vector<long long> counts(format == ipf4Bit ? 16 : format == ipf8Bit ? 256 : 65536, 0);
        long long* k = counts.data();
        if (format == ipf4Bit)
            ok = tv::ScanRasterRows(this, beforeRow, [&](const BYTE* c, long, long count, long) {
                for (long i = 0; i < count; ++i)
                    ++k[(i & 1) ? (c[i >> 1] & 0x0F) : (c[i >> 1] >> 4)];
            }) == tv::RowScanDone;
        else if (format == ipf8Bit)
            ok = tv::ScanRasterRows(this, beforeRow, [&](const BYTE* c, long, long count, long) {
                for (long i = 0; i < count; ++i)
                    ++k[c[i]];
            }) == tv::RowScanDone;
        else
            ok = tv::ScanRasterRows(this, beforeRow, [&](const BYTE* c, long, long count, long) {
                for (long i = 0; i < count; ++i)
                    ++k[tv::LoadCell16(c + 2 * i) + 32768];
            }) == tv::RowScanDone;
        if (ok) {
            takeNoValue(counts, base);
            ok = writeCounts(counts, base) && writer.Write(nvRecord, nvCount);
        }
        break;
    }
    default: {  // ipfLong
        if (n <= 0) {
            nvCount = static_cast<long long>(Width()) * static_cast<long long>(Height());
            ok = writer.Start() && writer.Write(nvRecord, nvCount);
            break;
        }
        // The first scan counts the first window, the cells outside the
        // range or holding the no-value, and which windows hold a value.
        const long long windows = (n + kWindow - 1) / kWindow;
        std::vector<long long> counts(static_cast<size_t>(std::min(n, kWindow)), 0);
        std::vector<unsigned char> occupied(static_cast<size_t>(windows), 0);
        long long* k = counts.data();
        const long long size = static_cast<long long>(counts.size());
        ok = tv::ScanRasterRows(this, beforeRow, [&](const BYTE* c, long, long count, long) {
            for (long i = 0; i < count; ++i) {
                const long long v = tv::LoadCell32(c + 4 * i);
                const long long d = v - lo;
                if (v == nv || d < 0 || d >= n)
                    ++nvCount;
                else if (d < size)
                    ++k[d];
                else
                    occupied[static_cast<size_t>(d / kWindow)] = 1;
            }
        }) == tv::RowScanDone;
        ok = ok && writeCounts(counts, lo);
        for (long long w = 1; ok && w < windows; ++w) {
            if (!occupied[static_cast<size_t>(w)])
                continue;
            const long long base = lo + w * kWindow;
            const long long span = std::min(kWindow, n - w * kWindow);
            std::fill(counts.begin(), counts.end(), 0);
            ok = tv::ScanRasterRows(this, beforeRow, [&](const BYTE* c, long, long count, long) {
                for (long i = 0; i < count; ++i) {
                    const long long v = tv::LoadCell32(c + 4 * i);
                    const long long d = v - base;
                    if (d >= 0 && d < span && v != nv)
                        ++k[d];
                }
            }) == tv::RowScanDone;
            ok = ok && writeCounts(counts, base);
        }
        ok = ok && writer.Write(nvRecord, nvCount);
        break;
    }
    }

    const bool written = writer.Written();
    writer.Finish();
    dlg.reset();
    if (!ok) {
        // Cancelled or failed: the table holds no half build.
        if (written)
            table->DeleteAllRecords();
        return nullptr;
    }
    return table;
}
