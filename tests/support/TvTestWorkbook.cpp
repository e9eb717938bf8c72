#include "TvTestWorkbook.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tvtest {

namespace {

RecordingSink* g_recorder = nullptr;

}  // namespace

class RecordingSinkImpl : public tv::DatabaseSink {
public:
    RecordingSinkImpl(RecordingSink& owner, size_t index, std::unique_ptr<tv::DatabaseSink> inner)
        : m_owner(owner), m_index(index), m_inner(std::move(inner))
    {
    }
    BOOL Execute(const CString& strSQL) override
    {
        RecordingSink::Connection& c = m_owner.m_connections[m_index];
        c.statements.push_back(strSQL);
        if (m_owner.m_failStatement == static_cast<int>(c.statements.size()))
            return FALSE;
        return m_inner ? m_inner->Execute(strSQL) : TRUE;
    }
    BOOL Commit() override
    {
        if (m_owner.m_failCommit)
            return FALSE;
        if (m_inner && !m_inner->Commit())
            return FALSE;
        m_owner.m_connections[m_index].committed = true;
        return TRUE;
    }
    CString LastError() const override { return m_inner ? m_inner->LastError() : CString(); }

private:
    RecordingSink& m_owner;
    size_t m_index;
    std::unique_ptr<tv::DatabaseSink> m_inner;
};

RecordingSink::RecordingSink()
{
    m_previous = tv::SetDatabaseSinkFactory(&RecordingSink::Make);
    g_recorder = this;
}

RecordingSink::~RecordingSink()
{
    tv::SetDatabaseSinkFactory(m_previous);
    g_recorder = nullptr;
}

std::unique_ptr<tv::DatabaseSink> RecordingSink::Make(const CString& strDriver, const CString& strDataFile)
{
    RecordingSink* r = g_recorder;
    if (!r || r->m_failOpen)
        return nullptr;
    std::unique_ptr<tv::DatabaseSink> inner;
    if (r->m_write) {
        inner = tv::MakeWorkbookSink(strDataFile);
        if (!inner)
            return nullptr;
    }
    Connection c;
    c.driver = strDriver;
    c.dataFile = strDataFile;
    r->m_connections.push_back(c);
    return std::unique_ptr<tv::DatabaseSink>(new RecordingSinkImpl(*r, r->m_connections.size() - 1, std::move(inner)));
}

std::vector<CString> RecordingSink::Statements() const
{
    return m_connections.empty() ? std::vector<CString>() : m_connections.back().statements;
}

std::vector<Worksheet> ReadWorkbook(const std::string& path)
{
    std::vector<Worksheet> sheets;
    // GDAL's driver wants the extension: read a copy.
    char dir[] = "/tmp/tvtest-book-XXXXXX";
    if (!mkdtemp(dir))
        return sheets;
    const std::filesystem::path copy = std::filesystem::path(dir) / "read.xlsx";
    std::error_code ec;
    std::filesystem::copy_file(path, copy, ec);
    if (!ec) {
        GDALAllRegister();
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const char* const drivers[] = {"XLSX", nullptr};
        // The first row names the columns; every cell reads as text.
        CPLSetThreadLocalConfigOption("OGR_XLSX_HEADERS", "FORCE");
        CPLSetThreadLocalConfigOption("OGR_XLSX_FIELD_TYPES", "STRING");
        GDALDataset* ds =
            static_cast<GDALDataset*>(GDALOpenEx(copy.c_str(), GDAL_OF_VECTOR, drivers, nullptr, nullptr));
        if (ds) {
            for (int i = 0; i < ds->GetLayerCount(); ++i) {
                OGRLayer* layer = ds->GetLayer(i);
                Worksheet sheet;
                sheet.name = layer->GetName();
                OGRFeatureDefn* defn = layer->GetLayerDefn();
                std::vector<std::string> header;
                for (int k = 0; k < defn->GetFieldCount(); ++k)
                    header.push_back(defn->GetFieldDefn(k)->GetNameRef());
                sheet.rows.push_back(header);
                layer->ResetReading();
                while (OGRFeature* f = layer->GetNextFeature()) {
                    std::vector<std::string> row;
                    for (int k = 0; k < f->GetFieldCount(); ++k)
                        row.push_back(f->IsFieldSetAndNotNull(k) ? f->GetFieldAsString(k) : "");
                    sheet.rows.push_back(row);
                    OGRFeature::DestroyFeature(f);
                }
                sheets.push_back(sheet);
            }
            GDALClose(ds);
        }
        CPLSetThreadLocalConfigOption("OGR_XLSX_HEADERS", nullptr);
        CPLSetThreadLocalConfigOption("OGR_XLSX_FIELD_TYPES", nullptr);
        CPLPopErrorHandler();
    }
    std::filesystem::remove_all(dir, ec);
    return sheets;
}

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tvtest
