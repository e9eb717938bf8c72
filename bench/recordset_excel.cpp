// Worksheet export: CTvRecordset::ToExcel of 1e5 records × 10 fields (5
// numbers, 5 texts, a few with quotes) from a file data source of the
// reference engine into a new workbook (TVBENCH_RECORDS: another number of
// records).
//
// Rows (one iteration is one whole export; the workbook is deleted after it
// with the timer paused):
//  - export-1e5x10/tvcore: ToExcel through the built-in Excel driver (the
//    library writes the workbook's package itself behind the statements).
//  - export-1e5x10-existing/tvcore: the same export into an existing
//    workbook that holds a worksheet of as many rows (a copy of it is put
//    in place with the timer paused), which keeps that worksheet.
// The counter peak_MiB is how far the process's peak size (VmHWM) rose
// above its size when the row began (the peak is reset then, where the
// system lets it).
//  - export-1e5x10/gdal-translate: GDALVectorTranslate of the same table from
//    a GeoPackage into XLSX.
//  - export-1e5x10/libxlsxwriter-floor: libxlsxwriter writing the same rows
//    from memory, prepared beforehand (no reading at all): the floor of what
//    writing such a workbook costs.
// Before timing, one workbook of each is read back through GDAL: all hold
// every record with the same sum of the first column, or the rows fail.

#include "BenchReport.h"
#include "NetworkGrid.h"
#include "RasterBench.h"
#include "datamodel/TvQueryDef.h"
#include "engines/sqlite/tvsqlite.h"
#include "vector/DatasetVector.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogrsf_frmts.h>
#include <xlsxwriter.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// TVBENCH_RECORDS sets the number of records (10000, say) in place of 1e5.
int Records()
{
    if (const char* env = std::getenv("TVBENCH_RECORDS"))
        if (const long n = std::strtol(env, nullptr, 10); n > 0)
            return static_cast<int>(n);
    return static_cast<int>(tvbench::Size(100000, 5000));
}

const int kRecords = Records();
const char* const kNumberFields[5] = {"Pop", "Area", "Code", "Height", "Rate"};
const char* const kTextFields[5] = {"Name", "Street", "City", "Note", "Owner"};

struct Row {
    double numbers[5];
    std::string texts[5];
};

Row MakeRow(int i)
{
    Row r;
    r.numbers[0] = i;
    r.numbers[1] = i * 1.25;
    r.numbers[2] = i % 1000;
    r.numbers[3] = 100.0 + (i % 3000) / 7.0;
    r.numbers[4] = (i % 97) / 97.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "Name %06d", i);
    r.texts[0] = buf;
    std::snprintf(buf, sizeof buf, "%d O'Connell Street", i % 500);
    r.texts[1] = buf;
    std::snprintf(buf, sizeof buf, "City %d", i % 40);
    r.texts[2] = buf;
    r.texts[3] = i % 10 ? "plain note" : "it's a note, with a comma";
    std::snprintf(buf, sizeof buf, "Owner %d", i % 1234);
    r.texts[4] = buf;
    return r;
}

// The folder of the benchmark's files, made once.
std::string Folder() { return tvbench::ScratchFolder("excel").string(); }

// The reference engine's file with the table T, and the table Own of the
// same rows (the worksheet of the existing workbook).
CTvSqliteDataSource* Source()
{
    static CTvSqliteDataSource* src = nullptr;
    if (src)
        return src;
    src = new CTvSqliteDataSource();
    const std::string path = Folder() + "/source.tvdb";
    if (!src->Create(path.c_str(), 0, CString()))
        return src;
    for (const char* name : {"T", "Own"}) {
        CDatasetVector* ds = src->CreateDatasetVector(name, CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 0, 0));
        for (const char* f : kNumberFields)
            ds->CreateField(f, dbDouble, 8, 0);
        for (const char* f : kTextFields)
            ds->CreateField(f, dbText, 40, 0);
        src->BeginTrans();
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        for (int i = 0; i < kRecords; ++i) {
            const Row r = MakeRow(i);
            rs->AddNew(nullptr, 0);
            for (int k = 0; k < 5; ++k)
                rs->SetFieldValue(kNumberFields[k], COleVariant(r.numbers[k]));
            for (int k = 0; k < 5; ++k)
                rs->SetFieldValue(kTextFields[k], CString(r.texts[k].c_str()));
            rs->Update();
        }
        ds->ReleaseRecordset(rs);
        src->CommitTrans();
    }
    return src;
}

// The same table in a GeoPackage.
std::string GeoPackage()
{
    static std::string path;
    if (!path.empty())
        return path;
    GDALAllRegister();
    path = Folder() + "/source.gpkg";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GPKG");
    GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayer* layer = ds->CreateLayer("T", nullptr, wkbNone, nullptr);
    for (const char* f : kNumberFields) {
        OGRFieldDefn d(f, OFTReal);
        layer->CreateField(&d);
    }
    for (const char* f : kTextFields) {
        OGRFieldDefn d(f, OFTString);
        layer->CreateField(&d);
    }
    if (layer->StartTransaction() != OGRERR_NONE)
        std::fprintf(stderr, "no transaction\n");
    for (int i = 0; i < kRecords; ++i) {
        const Row r = MakeRow(i);
        OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
        for (int k = 0; k < 5; ++k)
            feat->SetField(k, r.numbers[k]);
        for (int k = 0; k < 5; ++k)
            feat->SetField(5 + k, r.texts[k].c_str());
        if (layer->CreateFeature(feat) != OGRERR_NONE)
            std::fprintf(stderr, "feature refused\n");
        OGRFeature::DestroyFeature(feat);
    }
    if (layer->CommitTransaction() != OGRERR_NONE)
        std::fprintf(stderr, "commit failed\n");
    GDALClose(ds);
    return path;
}

CTvFieldInfos Fields()
{
    CTvFieldInfos fields;
    for (const char* f : kNumberFields)
        fields.AddField(f, dbDouble, 8, 0, FALSE, TRUE, "");
    for (const char* f : kTextFields)
        fields.AddField(f, dbText, 40, 0, FALSE, TRUE, "");
    return fields;
}

bool ExportOnceTvcore(CDatasetVector* ds, CTvFieldInfos& fields, const std::string& out, CTvRecordset*& rs,
                      int bOverwrite = 0)
{
    rs = ds->Query(CTvQueryDef());
    return rs && rs->ToExcel(out.c_str(), fields, bOverwrite, 0);
}

// Lets the process's peak size start again from its present size (where
// the system lets it), once the memory freed before is given back to the
// system (else what the export takes of it would not count); that size in
// MiB.
double ResetPeak()
{
    malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    return tvbench::ProcStatusMiB("VmRSS:");
}

bool ExportOnceGdal(const std::string& in, const std::string& out)
{
    GDALDatasetH src = GDALOpenEx(in.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    char* argv[] = {const_cast<char*>("-f"), const_cast<char*>("XLSX"), nullptr};
    GDALVectorTranslateOptions* opts = GDALVectorTranslateOptionsNew(argv, nullptr);
    int bUsageError = 0;
    GDALDatasetH dst = GDALVectorTranslate(out.c_str(), nullptr, 1, &src, opts, &bUsageError);
    GDALVectorTranslateOptionsFree(opts);
    if (dst)
        GDALClose(dst);
    GDALClose(src);
    return dst != nullptr;
}

bool ExportOnceXlsxwriter(const std::vector<Row>& rows, const std::string& out)
{
    lxw_workbook* book = workbook_new(out.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "T");
    for (int k = 0; k < 5; ++k) {
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(k), kNumberFields[k], nullptr);
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(5 + k), kTextFields[k], nullptr);
    }
    for (int i = 0; i < kRecords; ++i) {
        const Row& r = rows[static_cast<size_t>(i)];
        for (int k = 0; k < 5; ++k)
            worksheet_write_number(sheet, static_cast<lxw_row_t>(i + 1), static_cast<lxw_col_t>(k), r.numbers[k],
                                   nullptr);
        for (int k = 0; k < 5; ++k)
            worksheet_write_string(sheet, static_cast<lxw_row_t>(i + 1), static_cast<lxw_col_t>(5 + k),
                                   r.texts[k].c_str(), nullptr);
    }
    return workbook_close(book) == LXW_NO_ERROR;
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    rows.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
        rows.push_back(MakeRow(i));
    return rows;
}

// What a worksheet of a workbook holds, read back through GDAL: its data
// rows and the sum of the first column ("rows -1" when it cannot be read).
std::string Content(const std::string& path, int nSheet = 0)
{
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    OGRLayerH layer = ds ? GDALDatasetGetLayer(ds, nSheet) : nullptr;
    if (!layer) {
        if (ds)
            GDALClose(ds);
        return "rows -1";
    }
    long n = 0;
    double sum = 0;
    OGR_L_ResetReading(layer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        sum += OGR_F_GetFieldAsDouble(f, 0);
        OGR_F_Destroy(f);
        ++n;
    }
    GDALClose(ds);
    return "rows " + std::to_string(n) + ", sum of " + kNumberFields[0] + " " + std::to_string(sum);
}

// What a worksheet of every record reads back as.
std::string ExpectedContent()
{
    long sum = 0;
    for (int i = 0; i < kRecords; ++i)
        sum += i;
    return "rows " + std::to_string(kRecords) + ", sum of " + kNumberFields[0] + " " +
           std::to_string(static_cast<double>(sum));
}

// Before timing: one export of each side, read back; all three workbooks
// hold the same rows. "" when they agree.
const std::string& Differs()
{
    static std::string why = [] {
        GDALAllRegister();
        const std::string ours = Folder() + "/check-tvcore.xlsx";
        const std::string gdal = Folder() + "/check-gdal.xlsx";
        const std::string floor = Folder() + "/check-floor.xlsx";
        std::string a = "no export", b = "no export", c = "no export";
        CTvSqliteDataSource* src = Source();
        if (auto* ds = static_cast<CDatasetVector*>(src->GetDataset("T"))) {
            CTvFieldInfos fields = Fields();
            CTvRecordset* rs = nullptr;
            if (ExportOnceTvcore(ds, fields, ours, rs))
                a = Content(ours);
            if (rs)
                ds->ReleaseRecordset(rs);
        }
        if (ExportOnceGdal(GeoPackage(), gdal))
            b = Content(gdal);
        if (ExportOnceXlsxwriter(Rows(), floor))
            c = Content(floor);
        for (const std::string& f : {ours, gdal, floor})
            std::filesystem::remove(f);
        const std::string expected = ExpectedContent();
        if (a == expected && b == expected && c == expected)
            return std::string();
        return "tvcore: " + a + "; gdal: " + b + "; libxlsxwriter: " + c + "; expected " + expected;
    }();
    return why;
}

bool Usable(benchmark::State& state)
{
    if (Differs().empty())
        return true;
    std::fprintf(stderr, "%s\n", Differs().c_str());
    state.SkipWithError("results differ");
    return false;
}

void ExportTvcore(benchmark::State& state)
{
    if (!Usable(state))
        return;
    CTvSqliteDataSource* src = Source();
    CDatasetVector* ds = static_cast<CDatasetVector*>(src->GetDataset("T"));
    if (!ds) {
        state.SkipWithError("no table");
        return;
    }
    const std::string out = Folder() + "/tvcore.xlsx";
    CTvFieldInfos fields = Fields();
    const double base = ResetPeak();
    for (auto _ : state) {
        CTvRecordset* rs = nullptr;
        if (!ExportOnceTvcore(ds, fields, out, rs)) {
            state.SkipWithError("export failed");
            break;
        }
        state.PauseTiming();
        ds->ReleaseRecordset(rs);
        std::filesystem::remove(out);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["peak_MiB"] = tvbench::ProcStatusMiB("VmHWM:") - base;
}

// The existing workbook: the table Own exported into a new one, made once
// and read back (its worksheet holds every record). "" where that fails.
const std::string& ExistingWorkbook()
{
    static const std::string path = [] {
        const std::string book = Folder() + "/existing.xlsx";
        CTvSqliteDataSource* src = Source();
        CDatasetVector* own = static_cast<CDatasetVector*>(src->GetDataset("Own"));
        if (!own)
            return std::string();
        CTvFieldInfos fields = Fields();
        CTvRecordset* rs = nullptr;
        const bool ok = ExportOnceTvcore(own, fields, book, rs);
        if (rs)
            own->ReleaseRecordset(rs);
        return ok && Content(book) == ExpectedContent() ? book : std::string();
    }();
    return path;
}

void ExportExistingTvcore(benchmark::State& state)
{
    if (!Usable(state))
        return;
    CTvSqliteDataSource* src = Source();
    CDatasetVector* ds = static_cast<CDatasetVector*>(src->GetDataset("T"));
    const std::string& existing = ExistingWorkbook();
    if (!ds || existing.empty()) {
        state.SkipWithError("no table or no existing workbook");
        return;
    }
    const std::string out = Folder() + "/tvcore-existing.xlsx";
    CTvFieldInfos fields = Fields();
    // Checked before timing: both worksheets hold every record.
    {
        std::filesystem::copy_file(existing, out, std::filesystem::copy_options::overwrite_existing);
        CTvRecordset* rs = nullptr;
        const bool ok = ExportOnceTvcore(ds, fields, out, rs, 1);
        if (rs)
            ds->ReleaseRecordset(rs);
        if (!ok || Content(out, 0) != ExpectedContent() || Content(out, 1) != ExpectedContent()) {
            std::fprintf(stderr, "after the export: %s and %s\n", Content(out, 0).c_str(), Content(out, 1).c_str());
            state.SkipWithError("the export into the existing workbook differs");
            return;
        }
    }
    const double base = ResetPeak();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(existing, out, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        CTvRecordset* rs = nullptr;
        if (!ExportOnceTvcore(ds, fields, out, rs, 1)) {
            state.SkipWithError("export failed");
            break;
        }
        state.PauseTiming();
        ds->ReleaseRecordset(rs);
        state.ResumeTiming();
    }
    std::filesystem::remove(out);
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["peak_MiB"] = tvbench::ProcStatusMiB("VmHWM:") - base;
}

void ExportGdal(benchmark::State& state)
{
    if (!Usable(state))
        return;
    const std::string in = GeoPackage();
    const std::string out = Folder() + "/gdal.xlsx";
    for (auto _ : state) {
        if (!ExportOnceGdal(in, out)) {
            state.SkipWithError("translate failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(out);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void ExportXlsxwriter(benchmark::State& state)
{
    if (!Usable(state))
        return;
    const std::vector<Row> rows = Rows();
    const std::string out = Folder() + "/floor.xlsx";
    for (auto _ : state) {
        if (!ExportOnceXlsxwriter(rows, out)) {
            state.SkipWithError("libxlsxwriter failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(out);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("export-1e5x10/tvcore", ExportTvcore)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("export-1e5x10-existing/tvcore", ExportExistingTvcore)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("export-1e5x10/gdal-translate", ExportGdal)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("export-1e5x10/libxlsxwriter-floor", ExportXlsxwriter)->Unit(benchmark::kMillisecond);
    const int rc = tvbench::RunWithRatios(argc, argv);
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    return rc;
}
