// Creates a data source file with Chinese dataset and field names, appends,
// queries, reopens and reads back. Built with tvcore::gbk_literals: its
// narrow literals are GBK like the library's texts.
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
        CGeoPoint pt(CPoint2D(10.0 * (i + 1), 20.0));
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
    for (long i = 0; i < src->GetDatasetCount(); ++i)
        std::printf("dataset %s\n", tv::ToUtf8(src->GetDatasetAt(i)->GetName()).c_str());
    std::printf("record %s %ld\n", tv::ToUtf8(text).c_str(), people.lVal);
    std::printf("client ok\n");
    return 0;
}
