// The Chinese address chain on outside text: an address text file searched
// whole (CTvGeocodeCHS::WholeSearch), and a fuzzy search of an address over
// a small index of an in-memory data source (FuzzyMatchSearch, and the
// short form SoSearch). The index and its dictionary are made once.
//
// Input: a byte choosing the use (even: the address file; odd: the search,
// the rest being the address), then the bytes.
#include "FuzzSupport.h"

#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/tvsqlite.h"
#include "geocoding/TvFuzzySearch.h"
#include "geocoding/TvGeocodeCHS.h"
#include "vector/DatasetVector.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const char* const kAddresses[] = {"北京市朝阳区建国路88号", "北京市海淀区中关村大街1号", "上海市浦东新区世纪大道100号",
                                  "上海市北京东路2号",     "广州市天河区天河路385号",   "北京市朝阳区建国门外大街1号",
                                  "天津市和平区南京路219号", "ABC 123"};

struct World {
    CTvSqliteDataSource source;
    CDatasetVector* dataset = nullptr;
    std::string dictPath;
    CTvGeocodeCHS index;
    CTvFuzzySearch search;

    World()
    {
        source.Create(":memory:", 0, CString());
        dataset = source.CreateDatasetVector("Addr", CElemDatasetInfo::Tabular, 0, CRect2D(0, 100, 100, 0));
        if (!dataset)
            return;
        CTvEngToolKit::CreateValidField(dataset, "Address", dbText, 250, 0);
        CTvQueryDef none;
        none.m_strFilter = " 1 < 0 ";
        CTvRecordset* rs = dataset->Query(none);
        if (!rs)
            return;
        for (const char* a : kAddresses) {
            rs->AddNew(nullptr, 0);
            rs->SetFieldValue("Address", COleVariant(CString(a)));
            rs->Update();
        }
        dataset->ReleaseRecordset(rs);
        CTvDictionary dict;
        for (const char* w : {"北京", "北京市", "朝阳区", "建国路", "上海", "上海市", "浦东", "新区", "天河",
                              "大街", "中关村", "南京路", "和平区"})
            dict.AddItem(w, 50);
        char name[] = "/tmp/fuzz-addr-dict-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        dictPath = name;
        dict.SaveAsTxt(dictPath.c_str());
        index.LoadDict(dictPath.c_str(), 0);
        CArray<CDatasetVector*, CDatasetVector*> datasets;
        datasets.Add(dataset);
        CStringArray fields;
        fields.Add("Address");
        index.LoadMapData(datasets, fields, 0);
        search.SetLoadMapData(index);
    }
    ~World() { std::remove(dictPath.c_str()); }
};

World& Shared()
{
    static World* world = new World();
    return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const std::string rest = in.Rest();
    World& w = Shared();
    if (!(mode & 1)) {
        char name[] = "/tmp/fuzz-addr-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            return 0;
        size_t done = 0;
        while (done < rest.size()) {
            const ssize_t n = write(fd, rest.data() + done, rest.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        tvfuzz::Check(w.index.WholeSearch(name, 0) == 1);
        unlink(name);
        return 0;
    }
    CString address(tvfuzz::Text(rest));
    CArray<long, long> layers;
    if (mode & 2)
        layers.Add(0);
    CTvCHAddressLocationArray results;
    w.search.FuzzyMatchSearch(address, layers, results);
    for (int i = 0; i < results.GetSize(); ++i) {
        // Every result is a record of the index.
        tvfuzz::Check(results[i].id.nLayerID == 0);
        tvfuzz::Check(results[i].id.nID >= 1 && results[i].id.nID <= 8);
    }
    return 0;
}
