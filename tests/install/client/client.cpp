// Creates a data source file with Chinese dataset and field names, appends,
// queries, reopens and reads back, makes a thumbnail of a vector and of a
// raster dataset for a preview, and calls the analysts' protected critical
// tests from an analyst of its own. Built with tvcore::gbk_literals (or
// -fexec-charset=GBK): its narrow literals are GBK like the library's texts.
#include "tvcore.h"
#include "engines/sqlite/tvsqlite.h"

#include <cstdio>
#include <memory>

namespace {

int Fail(const char* what)
{
    std::printf("client failed: %s\n", what);
    return 1;
}

// An analyst of the client's own that derives from both analysts and calls
// their single-candidate critical tests, protected members, on a graph of
// records it builds itself: the chain 1 - 2 - 3 (arcs 10 and 20), levels
// counted from node 1. Node 2 and arc 20 lie on every path from 1 to 3.
class ChainAnalyst : public CTvNetworkAnalyst, public CTvPathAnalyst {
public:
    bool Critical()
    {
        long levels[] = {0, 1, 2};
        CMap<long, long, tagCriticalNode50*, tagCriticalNode50*> undirected(10);
        undirected.InitHashTable(17);
        CMap<long, long, CriticalOne*, CriticalOne*> directed(10);
        directed.InitHashTable(17);
        for (long i = 0; i < 3; ++i) {
            tagCriticalNode50* u = new tagCriticalNode50;
            CriticalOne* d = new CriticalOne;
            u->m_nNodeID = d->m_nNodeID = i + 1;
            u->m_nSequence = d->m_nSequence = i;
            if (i > 0) {  // towards the node before
                u->m_NodeIDs.Add(static_cast<DWORD>(i));
                u->m_ArcIDs.Add(static_cast<DWORD>(10 * i));
                u->m_Positions.Add(static_cast<DWORD>(i - 1));
                d->m_UpNodeIDs.Add(static_cast<DWORD>(i));
                d->m_InArcIDs.Add(static_cast<DWORD>(10 * i));
                d->m_UpPositions.Add(static_cast<DWORD>(i - 1));
            }
            if (i < 2) {  // towards the node after
                u->m_NodeIDs.Add(static_cast<DWORD>(i + 2));
                u->m_ArcIDs.Add(static_cast<DWORD>(10 * (i + 1)));
                u->m_Positions.Add(static_cast<DWORD>(i + 1));
                d->m_DownNodeIDs.Add(static_cast<DWORD>(i + 2));
                d->m_OutArcIDs.Add(static_cast<DWORD>(10 * (i + 1)));
                d->m_DownPositions.Add(static_cast<DWORD>(i + 1));
            }
            undirected.SetAt(i + 1, u);
            directed.SetAt(i + 1, d);
        }
        long* pLevels = levels;
        long arcOfNetwork = 3, arcOfPaths = 3;
        const bool ok = CTvNetworkAnalyst::IsCriticalNode(&undirected, 3, 2, pLevels, 3) == 1 &&
                        CTvNetworkAnalyst::TestNode(&directed, 3, 2, pLevels, 3) == 1 &&
                        CTvNetworkAnalyst::IsCritiCalEdge(&undirected, 3, 2, pLevels, arcOfNetwork) == 1 &&
                        CTvPathAnalyst::IsCriticalPnt(&undirected, 3, 2, pLevels, 3) == 1 &&
                        CTvPathAnalyst::TestPnt(&directed, 3, 2, pLevels, 3) == 1 &&
                        CTvPathAnalyst::IsCritiCalEdge(&undirected, 3, 2, pLevels, arcOfPaths) == 1 &&
                        arcOfNetwork == 20 && arcOfPaths == 20;
        // The maps hold their records: they are freed here.
        POSITION pos = undirected.GetStartPosition();
        while (pos) {
            long id = 0;
            tagCriticalNode50* u = nullptr;
            undirected.GetNextAssoc(pos, id, u);
            delete u;
        }
        pos = directed.GetStartPosition();
        while (pos) {
            long id = 0;
            CriticalOne* d = nullptr;
            directed.GetNextAssoc(pos, id, d);
            delete d;
        }
        return ok;
    }
};

}  // namespace

int main()
{
    const CString path = "client.tvdb";
    DeleteFile(path);
    // A name given as UTF-8 (from a file or a user) is converted once.
    const CString roads = tv::FromUtf8(u8"道路");

    std::unique_ptr<CTvSqliteDataSource> src(new CTvSqliteDataSource());
    if (!src->Create(path, 0, CString()))
        return Fail("create");
    CDatasetVector* cities = src->CreateDatasetVector("城市", CElemDatasetInfo::Point, 0, CRect2D(0, 100, 100, 0));
    CDatasetVector* lines = src->CreateDatasetVector(roads, CElemDatasetInfo::Line, 0, CRect2D(0, 100, 100, 0));
    if (!cities || !lines)
        return Fail("datasets");
    if (!cities->CreateField("名称", dbText, 32, 0) || !cities->CreateField("人口", dbLong, 4, 0))
        return Fail("fields");
    CTvRecordset* rs = cities->Query(CTvQueryDef());
    const char* names[] = {"北京", "上海"};
    for (int i = 0; i < 2; ++i) {
        CGeoPoint pt(CPoint2D(10.0 * (i + 1), 20.0 * (i + 1)));
        if (rs->AddNew(&pt, 0) < 0 || !rs->SetFieldValue("名称", names[i]) ||
            !rs->SetFieldValue("人口", COleVariant(100L * (i + 1))) || !rs->Update())
            return Fail("append");
    }
    cities->ReleaseRecordset(rs);
    src->Close();

    src.reset(new CTvSqliteDataSource());
    if (!src->Open(path, 0UL, CString()))
        return Fail("reopen");
    cities = static_cast<CDatasetVector*>(src->GetDataset("城市"));
    if (!cities || !src->GetDataset(roads) || !cities->Open())
        return Fail("datasets after reopening");
    CTvQueryDef def;
    def.m_strFilter = "名称 = '北京'";
    rs = cities->Query(def);
    if (!rs || rs->GetRecordCount() != 1)
        return Fail("query");
    COleVariant name, people;
    rs->GetFieldValue("名称", name);
    rs->GetFieldValue("人口", people);
    CString text;
    tv::VariantToText(name, text);
    if (text != "北京" || people.lVal != 100)
        return Fail("values");
    cities->ReleaseRecordset(rs);

    // Thumbnails: the bytes of a BMP file each.
    CByteArray vectorThumb, rasterThumb;
    if (!cities->CreateThumb(CSize(64, 48), CTvGeoStyle(), vectorThumb))
        return Fail("vector thumbnail");
    CArray<PALETTEENTRY, PALETTEENTRY> palette;
    CDatasetRaster* dem = src->CreateDatasetRaster("高程", CElemDatasetInfo::DEM, palette, ipf16Bit, 40, 30, 64, 0,
                                                   CElemDataEnc::encNone);
    if (!dem)
        return Fail("raster");
    dem->SetGeoReference(CRect2D(0, 30, 40, 0));
    for (unsigned long y = 0; y < 30; ++y)
        for (unsigned long x = 0; x < 40; ++x)
            dem->SetValue(x, y, static_cast<double>(x + y));
    dem->CalculateExtremum();
    if (!dem->CreateThumb(CSize(80, 60), CTvGeoStyle(), rasterThumb))
        return Fail("raster thumbnail");
    CSize size(80, 60);
    CTvGeoStyle style;
    if (dem->CreateThumb(size, style) != 0 || cities->CreateThumb(size, style) != 0)
        return Fail("stored thumbnails");
    for (const CByteArray* bmp : {&vectorThumb, &rasterThumb})
        if (bmp->GetSize() < 54 || bmp->GetAt(0) != 'B' || bmp->GetAt(1) != 'M')
            return Fail("thumbnail bytes");
    std::printf("thumbnails %s %s\n", vectorThumb.GetSize() > 54 ? "vector" : "-",
                rasterThumb.GetSize() > 54 ? "raster" : "-");

    for (long i = 0; i < src->GetDatasetCount(); ++i)
        std::printf("dataset %s\n", tv::ToUtf8(src->GetDatasetAt(i)->GetName()).c_str());
    std::printf("record %s %ld\n", tv::ToUtf8(text).c_str(), people.lVal);
    src->Close();

    // Paths are GBK like every other text: the data source "数据.tvdb" is
    // the file a user sees under that name (UTF-8 on disk).
    {
        CTvSqliteDataSource named;
        const CString chinese = "数据.tvdb";
        DeleteFile(chinese);
        if (!named.Create(chinese, 0, CString()))
            return Fail("chinese path");
        named.Close();
        FILE* seen = std::fopen(u8"数据.tvdb", "rb");
        if (!seen)
            return Fail("chinese path on disk");
        std::fclose(seen);
        if (!DeleteFile(chinese))
            return Fail("chinese path deleted");
        std::printf("chinese path ok\n");
    }
    if (!ChainAnalyst().Critical())
        return Fail("critical elements");
    std::printf("critical ok\n");
    std::printf("client ok\n");
    return 0;
}
