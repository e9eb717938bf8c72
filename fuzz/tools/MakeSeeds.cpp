// Writes the seed corpora of the fuzz targets, made by the library's own
// writers: fuzz_make_seeds <folder> writes <folder>/<target>/<seed>. The
// checked-in corpora under fuzz/corpus came from this program (and, given a
// second folder, the reproducers of the faults found so far under fuzz/repro);
// run it again after a writer changes, and keep each seed to a few KiB.
#include "../FuzzStore.h"

#include "afx/Database.h"
#include "datamodel/TvDataSourceConnection.h"
#include "datamodel/TvQueryDef.h"
#include "engines/sqlite/tvsqlite.h"
#include "raster/DatasetRaster.h"
#include "tvbase/MiniJpeg.h"
#include "tvbase/TvByteArray.h"
#include "tvbase/TvZip.h"
#include "tvgeom/tvgeom.h"
#include "tvproj/TvPJCoordSys.h"
#include "vector/DatasetVector.h"
#include "vector/TvDBRTree.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

std::filesystem::path g_root;   // the corpus folder
std::filesystem::path g_repro;  // the reproducer folder (may be empty)

void Write(const std::string& target, const std::string& name, const std::string& prefix, const void* p, size_t n)
{
    const auto dir = g_root / target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    out.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
}

void Write(const std::string& target, const std::string& name, const std::string& prefix, const CString& text)
{
    Write(target, name, prefix, text.GetString(), static_cast<size_t>(text.GetLength()));
}

void Write(const std::string& target, const std::string& name, const std::string& prefix, const CTvByteArrayEx& ar)
{
    Write(target, name, prefix, ar.GetData(), static_cast<size_t>(ar.GetSize()));
}

CGeoRegion Holed()
{
    CGeoRegion r;
    const CPoint2D outer[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const CPoint2D inner[4] = {{2, 2}, {2, 8}, {8, 8}, {8, 2}};
    r.MakePolygon(outer, 4);
    r.AddSubPolygon(inner, 4);
    return r;
}

class MemoryLeaves : public tv::RTreeLeafStore {
public:
    int StoreRTreeLeaf(unsigned long, unsigned long, const unsigned char*) override { return 1; }
    int ReadRTreeLeaf(unsigned long, const unsigned char*& pData, unsigned long& nSize) override
    {
        pData = nullptr;
        nSize = 0;
        return 0;
    }
};

void RTreeSeeds()
{
    for (bool single : {true, false}) {
        CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&> items;
        for (long i = 0; i < 400; ++i) {
            const uint32_t x = static_cast<uint32_t>((i * 7919) % 60000), y = static_cast<uint32_t>((i * 104729) % 60000);
            const uint32_t w = single ? 10 : static_cast<uint32_t>((i % 5) * (i % 5) * 900);
            CTvDBRTreeNodeItem item(i + 1, CDWRect(x, y + w, x + w, y));
            items.Add(item);
        }
        MemoryLeaves leaves;
        CTvDBRTree tree;
        tree.SetLeafStore(&leaves);
        if (!tree.Create(&items, CRect2D(0, 100, 100, 0), 1, single))
            continue;
        CTvByteArrayEx ar;
        tree.Store(ar);
        Write("rtree_load", single ? "single" : "pair", std::string("\x40\x40\x20", 3), ar);
    }
}

void GeometrySeeds()
{
    std::vector<std::unique_ptr<CElemGeometry>> all;
    all.emplace_back(new CGeoPoint(CPoint2D(1.5, -2)));
    auto* line = new CGeoLine();
    const CPoint2D pts[4] = {{0, 0}, {3, 4}, {6, 0}, {9, 4}};
    line->MakePolyline(pts, 4);
    all.emplace_back(line);
    all.emplace_back(new CGeoRegion(Holed()));
    auto* text = new CGeoText();
    text->AddSubText(CPoint2D(1, 1), "北京");
    all.emplace_back(text);
    auto* compound = new CGeoCompound();
    compound->AddCompound(CElementManager::CloneGeometry(all[0].get()));
    compound->AddCompound(CElementManager::CloneGeometry(all[2].get()));
    all.emplace_back(compound);
    const char* names[] = {"point", "line", "region", "text", "compound"};
    for (size_t k = 0; k < all.size(); ++k) {
        std::vector<BYTE> b(static_cast<size_t>(all[k]->GetSize()));
        if (!b.empty() && all[k]->GetData(b.data(), static_cast<long>(b.size())))
            Write("geometry_data", names[k], "", b.data(), b.size());
    }
}

void XmlSeeds()
{
    const CGeoRegion holed = Holed();
    Write("region_gml", "holed", "", holed.ToGML());
    Write("region_gml", "poslist", "",
          CString("<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList srsDimension=\"2\">0 0 4 0 4 4 0 0"
                  "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>"));

    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryBounds;
    def.m_rcBounds = CRect2D(1, 9, 9, 1);
    def.m_strFilter = "Value > 10 and Name = 'a'";
    def.m_aFields.Add("Name");
    def.m_aFields.Add("Value");
    CGeoRegion region = holed;
    def.m_pGeometry = &region;
    Write("querydef_xml", "bounds", std::string(1, '\x01'), def.ToXML(20050301));
    Write("querydef_xml", "old", std::string(1, '\x00'), def.ToXML(20031211));
    def.m_pGeometry = nullptr;

    CTvDataSourceConnection c;
    c.m_strServer = "/data/城市.tvdb";
    c.m_strAlias = "城市";
    c.m_strUser = "gis";
    c.m_strPassword = "secret";
    c.m_bSavePassword = TRUE;
    Write("connection_xml", "xml", std::string("\x02\x01", 2), c.ToXML(20050301));
    CTvByteArrayEx ar;
    c.Load(ar);  // appends the members
    Write("connection_xml", "bytes", std::string("\x03\x01", 2), ar);

    CTvSqliteDataSource src;
    src.SetAutoConnection(0);
    *src.GetDatasourceConnection() = c;
    Write("datasource_xml", "current", std::string("\x00\x01", 2), src.ToXML("/data", 20050301));
    Write("datasource_xml", "older", std::string("\x02\x00", 2), src.ToXMLV3("/data"));

    CTvPJCoordSys cs;
    Write("coordsys_xml", "planar", std::string(1, '\x01'), cs.ToXML(20050301));
    Write("coordsys_xml", "older", std::string(1, '\x00'), cs.ToXML(20031211));
    Write("markup", "document", std::string("\xff\x04Name\x05Value", 12),
          CString("<?xml version=\"1.0\"?><tvl:Root a=\"1\"><Item k=\"v\">text</Item><Item/><![CDATA[x<y]]>"
                  "<!-- note --></tvl:Root>"));
}

void ByteSeeds()
{
    CTvByteArrayEx ar;
    ar.Add(static_cast<long>(42));
    ar.Add(CString("名称"));
    ar.AddByte(7);
    ar.AddInt64(-5);
    ar.AddDouble(2.5);
    Write("byte_array", "typed", std::string("\x06\x00\x01\x02\x05\x06\x07", 7), ar);

    std::string plain;
    for (int i = 0; i < 300; ++i)
        plain += "tvcore block " + std::to_string(i % 17) + "\n";
    std::vector<unsigned char> packed(CTvZip::ZipBound(static_cast<unsigned long>(plain.size())));
    unsigned long len = static_cast<unsigned long>(packed.size());
    if (CTvZip::Zip(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<unsigned long>(plain.size()),
                    packed.data(), len, -1))
        Write("zip", "text", std::string("\x00\x40\x00", 3), packed.data(), len);

    std::vector<unsigned char> pixels(16 * 16 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 13);
    CMiniJpegEncoder enc(75);
    std::vector<unsigned char> jpeg(64 * 1024);
    int jlen = 0;
    if (enc.CompressImage(pixels.data(), jpeg.data(), 16, 16, jlen, static_cast<int>(jpeg.size())))
        Write("minijpeg", "block", std::string(1, '\x80'), jpeg.data(), static_cast<size_t>(jlen));

    Write("text_codec", "gbk", std::string("\x0f\x00", 2), CString("北京 Beijing"));
    Write("text_codec", "utf8", std::string("\x00\x0f", 2), std::string(u8"北京").c_str(), 6);
    Write("filter", "compare", "", CString("Value > 20 and (Score <= 3 or Value in (10, 80))"));
    Write("filter", "measure", "", CString("not Value = 30 or tvarea > 0"));
    Write("name_rules", "gbk", std::string("\x00\x08", 2), CString("道路_Road"));
    Write("name_rules", "reserved", std::string("\x01\x06", 2), CString("select\x05Table"));
}

// The tiled image file: first bytes choosing the files the target writes
// itself (with a few edits, and with a password), and one whole file written
// by the library.
void QitSeeds()
{
    Write("qit_file", "zip-pyramid", "", "\x01", 1);
    Write("qit_file", "palette-edits", "", std::string("\x03\x50\x00\x04\x1c\x00\x01", 7).data(), 7);
    Write("qit_file", "raw", "", "\x05", 1);
    Write("qit_file", "jpeg-password", "", "\x0f", 1);
    CTvSqliteDataSource src;
    if (!src.Create(":memory:", 0, CString()))
        return;
    CArray<PALETTEENTRY, PALETTEENTRY> none;
    CDatasetRaster* p = src.CreateDatasetRaster("Whole", CElemDatasetInfo::Image, none, ipf24Bit, 12, 10, 16, 0,
                                                CElemDataEnc::encZip);
    if (!p)
        return;
    for (unsigned long y = 0; y < 10; ++y)
        for (unsigned long x = 0; x < 12; ++x)
            p->SetPixel(x, y, RGB(x * 20, y * 25, (x + y) * 10));
    const auto path = std::filesystem::temp_directory_path() / "tvfuzz-seed.qit";
    if (p->ExportQIT(path.c_str(), 0)) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Write("qit_file", "whole", std::string(1, '\x00'), bytes.data(), bytes.size());
    }
    std::filesystem::remove(path);
    std::filesystem::remove(std::filesystem::temp_directory_path() / "tvfuzz-seed.Xml");
}

// One edit of the sqlite_file target: the cell of a table's column and
// row (by position in the target's own order) set to a number.
struct Edit {
    const char* table;  // a table name, or "@Name" for a dataset's table
    const char* column;
    const char* rowWhere;  // which row: a condition on that table
    int kind;              // 0 integer, 1 real, 3 blob
    int64_t i;
    double d;
    std::string blob = std::string();  // kind 3: up to 63 bytes
    const char* suffix = "";           // after a dataset's table name ("_RLeaf")
};

std::string EditBytes(const std::vector<Edit>& edits)
{
    const std::string path = (std::filesystem::temp_directory_path() / "tvfuzz-seeds.tvdb").string();
    {
        const std::string& t = tvfuzz::Template();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(t.data(), static_cast<std::streamsize>(t.size()));
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    auto list = [&](const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    };
    const auto tables = list("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::string bytes(1, '\x01');
    for (const Edit& e : edits) {
        std::string table = e.table;
        if (table[0] == '@')
            table = list("SELECT TableName FROM TvDatasets WHERE Name = '" + table.substr(1) + "'").at(0) + e.suffix;
        const auto columns = list("SELECT name FROM pragma_table_info('" + table + "')");
        const auto row = list("SELECT COUNT(*) FROM \"" + table + "\" WHERE rowid < (SELECT rowid FROM \"" + table +
                              "\" WHERE " + e.rowWhere + ")");
        size_t t = 0, c = 0;
        while (t < tables.size() && tables[t] != table)
            ++t;
        while (c < columns.size() && columns[c] != e.column)
            ++c;
        bytes += static_cast<char>(t);
        bytes += static_cast<char>(c);
        bytes += static_cast<char>(std::stoi(row.at(0)));
        bytes += static_cast<char>(e.kind);
        if (e.kind == 3) {
            bytes += static_cast<char>(e.blob.size());
            bytes += e.blob;
            continue;
        }
        bytes += '\x08';
        char v[8];
        if (e.kind == 0)
            std::memcpy(v, &e.i, 8);
        else
            std::memcpy(v, &e.d, 8);
        bytes.append(v, 8);
    }
    sqlite3_close(db);
    std::filesystem::remove(path);
    return bytes;
}

// The statements of a worksheet export, recorded by a sink of our own.
std::vector<CString> g_statements;

class StatementRecorder : public tv::DatabaseSink {
public:
    BOOL Execute(const CString& strSQL) override
    {
        g_statements.push_back(strSQL);
        return TRUE;
    }
    BOOL Commit() override { return TRUE; }
};

std::unique_ptr<tv::DatabaseSink> MakeRecorder(const CString&, const CString&)
{
    return std::unique_ptr<tv::DatabaseSink>(new StatementRecorder);
}

// Seeds of the statement reader: mode 0 takes the statements as they are;
// modes 1 and 2 build a table and a row from names and values.
void SqlSeeds()
{
    CTvSqliteDataSource src;
    src.Create(":memory:", 0, CString());
    CDatasetVector* ds = src.CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 0, 0));
    ds->CreateField("Name", dbText, 20, 0);
    ds->CreateField("Pop", dbLong, 4, 0);
    ds->CreateField("Area", dbDouble, 8, 0);
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    const char* const names[] = {"O'Neil", "", "a,b)'c"};
    for (int i = 0; i < 3; ++i) {
        rs->AddNew(nullptr, 0);
        if (*names[i]) {
            rs->SetFieldValue("Name", COleVariant(CString(names[i])));
            rs->SetFieldValue("Pop", COleVariant(static_cast<long>(12 * i - 5)));
            rs->SetFieldValue("Area", COleVariant(-1.5e-3 * i));
        }
        rs->Update();
    }
    const tv::DatabaseSinkFactory previous = tv::SetDatabaseSinkFactory(&MakeRecorder);
    rs->ToExcel("seed.xlsx", CTvFieldInfos(), 1, 0);
    tv::SetDatabaseSinkFactory(previous);
    ds->ReleaseRecordset(rs);
    for (size_t i = 0; i < g_statements.size(); ++i)
        Write("sql_statement", "export-" + std::to_string(i), std::string(1, '\0'), g_statements[i]);
    const std::string create = std::string("\x01\x01", 2) + "T" + "\x04" + "Name" + std::string(1, '\0') + "\x03" +
                               "Pop" + "\x01";
    Write("sql_statement", "create", "", create.data(), create.size());
    const std::string insert = std::string("\x02\x01", 2) + "T" + std::string(1, '\0') + "\x06" + "O'Neil" + "\x01" +
                               std::string("\x0c\x00\x00\x00", 4) + "\x02" + "\x04" + "abc)";
    Write("sql_statement", "insert", "", insert.data(), insert.size());
}

void WriteRepro(const std::string& target, const std::string& name, const std::string& bytes)
{
    if (g_repro.empty())
        return;
    const auto dir = g_repro / target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The inputs of the faults the targets found, written as the targets read
// them.
void Reproducers()
{
    const int64_t big = INT64_MAX;
    WriteRepro("sqlite_file", "stored-id-beyond-32-bits",
               EditBytes({{"@Points", "TvID", "TvID = 6", 0, big, 0}}));
    WriteRepro("sqlite_file", "next-id-beyond-32-bits",
               EditBytes({{"TvDatasets", "NextID", "Name = 'Regions'", 0, big, 0}}));
    WriteRepro("sqlite_file", "real-in-a-long-field",
               EditBytes({{"@Lines", "Value", "TvID = 2", 1, 0, 1e308}, {"@Members", "Value", "TvID = 1", 1, 0, -1e300}}));
    // A leaf block whose count (40) names more items than it holds (one).
    std::string leaf(24, '\0');
    leaf[0] = 40;
    leaf[4] = 1;
    WriteRepro("sqlite_file", "leaf-count-beyond-block",
               EditBytes({{"@Regions", "Data", "BlockID = 512", 3, 0, 0, leaf, "_RLeaf"}}));
    WriteRepro("region_gml", "nan-coordinates",
               "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 nan,nan 1,1 inf,0"
               "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>");
    // ops, name length, name, value length, value, document.
    WriteRepro("markup", "second-root-by-addelem", std::string("\x01\x01" "b" "\x00", 4) + "<a><k/></a>");
    WriteRepro("markup", "second-root-by-insertsubdoc", std::string("\x40\x00\x04", 3) + "<s/>" + "<a/>");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder> [<reproducer folder>]\n");
        return 2;
    }
    g_root = argv[1];
    if (argc == 3)
        g_repro = argv[2];
    RTreeSeeds();
    GeometrySeeds();
    XmlSeeds();
    ByteSeeds();
    QitSeeds();
    SqlSeeds();
    // The data source files: the target writes its own template, so seeds
    // are edit lists (odd first byte) and one small whole file (even).
    Write("sqlite_file", "edits", "", std::string("\x01\x03\x02\x01\x01\x08\xff\xff\xff\xff\xff\xff\xff\x7f", 14).data(), 14);
    Write("sqlite_file", "real", "", std::string("\x01\x05\x01\x00\x01\x08\x00\x00\x00\x00\x00\x00\xf0\x7f", 14).data(), 14);
    Reproducers();
    return 0;
}
