// Writes the seed corpora of the fuzz targets, made by the library's own
// writers: fuzz_make_seeds <folder> writes <folder>/<target>/<seed>. The
// checked-in corpora under fuzz/corpus came from this program (and, given a
// second folder, the reproducers of the faults found so far under fuzz/repro);
// run it again after a writer changes, and keep each seed to a few KiB.
#include "../FuzzStore.h"

#include "afx/Database.h"
#include "afx/OleDateTime.h"
#include "afx/OleVariant.h"
#include "datamodel/TvDataSourceConnection.h"
#include "datamodel/TvQueryDef.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "engines/sqlite/tvsqlite.h"
#include "geocoding/TvDictionary.h"
#include "raster/DatasetRaster.h"
#include "tvbase/Markup.h"
#include "tvbase/MiniJpeg.h"
#include "tvbase/TvByteArray.h"
#include "tvbase/TvToolkit.h"
#include "tvgeom/ElemDataEnc.h"
#include "tvgeom/GeoImgBlock.h"
#include "tvimgio/ImgFileJPEG.h"
#include "tvimgio/ImgFilePng.h"
#include "tvbase/TvZip.h"
#include "tvgeom/tvgeom.h"
#include "tvproj/TvPJCoordSys.h"
#include "vector/DatasetVector.h"
#include "vector/TvDBRTree.h"

#include <cpl_string.h>
#include <gdal.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds starting inputs for the fuzz targets by running the library's own writers, GDAL and some
// hand-made byte strings. main sets the two folders first, because Write and WriteRepro read them
// from these globals. Each generator then produces its data, puts in front the control bytes its
// target takes first, and saves the result as one file per seed. Writers that need a real file go
// through the system's temporary folder, and the file is read back and removed. EditBytes differs
// in that it turns named tables, columns and rows into the positions the database target counts
// by.
std::filesystem::path g_root;   // the corpus folder
std::filesystem::path g_repro;  // the reproducer folder (may be empty)

// The other overloads end here. The prefix holds the control bytes a target takes before its
// payload, and both are written as raw bytes, so zero bytes survive. An existing seed is
// truncated, which lets a rerun replace it.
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
    // The length comes from the string object and no terminator is written, so the file holds just
    // the text.
    Write(target, name, prefix, text.GetString(), static_cast<size_t>(text.GetLength()));
}

void Write(const std::string& target, const std::string& name, const std::string& prefix, const std::string& bytes)
{
    Write(target, name, prefix, bytes.data(), bytes.size());
}

void Write(const std::string& target, const std::string& name, const std::string& prefix, const CTvByteArrayEx& ar)
{
    Write(target, name, prefix, ar.GetData(), static_cast<size_t>(ar.GetSize()));
}

// A square with a square hole, area 100 - 36 = 64. With y pointing up the outer ring runs
// counter-clockwise and the inner one clockwise. Neither ring repeats its first point at the end.
CGeoRegion Holed()
{
    CGeoRegion r;
    const CPoint2D outer[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const CPoint2D inner[4] = {{2, 2}, {2, 8}, {8, 8}, {8, 2}};
    r.MakePolygon(outer, 4);
    r.AddSubPolygon(inner, 4);
    return r;
}

// A leaf store that keeps nothing: it answers 1 to each leaf handed to it and has no data to give
// back. That is enough here, since the seed is taken from what the tree itself stores.
class MemoryLeaves : public tv::RTreeLeafStore {
public:
    int StoreRTreeLeaf(unsigned long, unsigned long, const unsigned char*) override { return 1; }
    int ReadRTreeLeaf(unsigned long, const unsigned char*& pData, unsigned long& nSize) override
    {
        // Both outputs are set even though nothing is found, so the caller does not go on with
        // uninitialised values.
        pData = nullptr;
        nSize = 0;
        return 0;
    }
};

void RTreeSeeds()
{
    // Writes two trees from the same positions. The single one has boxes that are all 10 wide, the
    // other has boxes of mixed sizes.
    for (bool single : {true, false}) {
        CArray<CTvDBRTreeNodeItem, CTvDBRTreeNodeItem&> items;
        for (long i = 0; i < 400; ++i) {
            // Multiplying by a prime and wrapping at 60000 scatters the boxes without repeating a
            // coordinate: item 1 lies at (7919, 44729), and item 8 has x = 63352 - 60000 = 3352.
            // The largest product, 399 * 104729, still fits a 32-bit long.
            const uint32_t x = static_cast<uint32_t>((i * 7919) % 60000), y = static_cast<uint32_t>((i * 104729) % 60000);
            // For the second tree the side cycles through 0, 900, 3600, 8100 and 14400, so it
            // mixes boxes without area with large ones that overlap others.
            const uint32_t w = single ? 10 : static_cast<uint32_t>((i % 5) * (i % 5) * 900);
            CTvDBRTreeNodeItem item(i + 1, CDWRect(x, y + w, x + w, y));
            items.Add(item);
        }
        // Declared before the tree, which is given its address, so that it is destroyed after the
        // tree.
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

// Makes one geometry of each kind and saves its binary form. The vector owns the objects, and
// their order matters twice: the compound picks its parts by index, and the seed names are matched
// by index.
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
    // The vector still owns the originals, so the compound gets clones of the point and the holed
    // region rather than the same pointers.
    compound->AddCompound(CElementManager::CloneGeometry(all[0].get()));
    compound->AddCompound(CElementManager::CloneGeometry(all[2].get()));
    all.emplace_back(compound);
    // Must stay in the order in which the geometries were added above; a new kind needs its name
    // at the same position.
    const char* names[] = {"point", "line", "region", "text", "compound"};
    for (size_t k = 0; k < all.size(); ++k) {
        // GetSize fixes the buffer before GetData fills it. A geometry that reports no bytes or
        // fails to write itself gets no seed.
        std::vector<BYTE> b(static_cast<size_t>(all[k]->GetSize()));
        if (!b.empty() && all[k]->GetData(b.data(), static_cast<long>(b.size())))
            Write("geometry_data", names[k], "", b.data(), b.size());
    }
}

void XmlSeeds()
{
    const CGeoRegion holed = Holed();
    Write("region_gml", "holed", "", holed.ToGML());
    // Written by hand in the posList form. With two numbers to a position the ring reads (0,0),
    // (4,0), (4,4), (0,0), a triangle closed by repeating its first point.
    Write("region_gml", "poslist", "",
          CString("<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList srsDimension=\"2\">0 0 4 0 4 4 0 0"
                  "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>"));

    CTvQueryDef def;
    def.m_nQueryType = CTvQueryDef::QueryBounds;
    def.m_rcBounds = CRect2D(1, 9, 9, 1);
    def.m_strFilter = "Value > 10 and Name = 'a'";
    def.m_aFields.Add("Name");
    def.m_aFields.Add("Value");
    // A copy that is not const, because the query definition is given a plain pointer to it.
    CGeoRegion region = holed;
    def.m_pGeometry = &region;
    Write("querydef_xml", "bounds", std::string(1, '\x01'), def.ToXML(20050301));
    // The one-byte prefix is built with a count, since a literal "\x00" would convert to an empty
    // string and the control byte would be lost. The same definition is written under two version
    // numbers so that both layouts are covered.
    Write("querydef_xml", "old", std::string(1, '\x00'), def.ToXML(20031211));
    // The region is a local declared after the definition and is therefore destroyed first.
    // Clearing the pointer keeps the definition from holding the address of a dead object.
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

    // This source is neither created nor opened. Only its connection description is filled in, by
    // assigning over the one it already holds, before the XML is produced.
    CTvSqliteDataSource src;
    src.SetAutoConnection(0);
    *src.GetDatasourceConnection() = c;
    Write("datasource_xml", "current", std::string("\x00\x01", 2), src.ToXML("/data", 20050301));
    Write("datasource_xml", "older", std::string("\x02\x00", 2), src.ToXMLV3("/data"));

    CTvPJCoordSys cs;
    Write("coordsys_xml", "planar", std::string(1, '\x01'), cs.ToXML(20050301));
    Write("coordsys_xml", "older", std::string(1, '\x00'), cs.ToXML(20031211));
    // The twelve prefix bytes are an operations byte, the length 4 with "Name", and the length 5
    // with "Value": 1 + 1 + 4 + 1 + 5. The document follows, with attributes, an empty element, a
    // CDATA section and a comment.
    Write("markup", "document", std::string("\xff\x04Name\x05Value", 12),
          CString("<?xml version=\"1.0\"?><tvl:Root a=\"1\"><Item k=\"v\">text</Item><Item/><![CDATA[x<y]]>"
                  "<!-- note --></tvl:Root>"));
}

void ByteSeeds()
{
    CTvByteArrayEx ar;
    // Five values of different types go in one after another. A reader has to take them in this
    // same order.
    ar.Add(static_cast<long>(42));
    ar.Add(CString("名称"));
    ar.AddByte(7);
    ar.AddInt64(-5);
    ar.AddDouble(2.5);
    Write("byte_array", "typed", std::string("\x06\x00\x01\x02\x05\x06\x07", 7), ar);

    std::string plain;
    for (int i = 0; i < 300; ++i)
        plain += "tvcore block " + std::to_string(i % 17) + "\n";
    // ZipBound gives room for the worst case. The text repeats after 17 lines, so the packed form
    // comes out much smaller than this buffer.
    std::vector<unsigned char> packed(CTvZip::ZipBound(static_cast<unsigned long>(plain.size())));
    // Goes in as the capacity of the buffer and comes back as the packed size, so the seed is cut
    // to len and not to packed.size().
    unsigned long len = static_cast<unsigned long>(packed.size());
    if (CTvZip::Zip(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<unsigned long>(plain.size()),
                    packed.data(), len, -1))
        Write("zip", "text", std::string("\x00\x40\x00", 3), packed.data(), len);

    // A 16 × 16 image of three bytes per pixel, 768 in all. The values wrap at 256, for instance
    // byte 20 is 260 - 256 = 4, which gives the encoder plenty of variation.
    std::vector<unsigned char> pixels(16 * 16 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 13);
    CMiniJpegEncoder enc(75);
    // Far larger than the 768 source bytes. The encoder is told this size as its limit and returns
    // the used length in jlen.
    std::vector<unsigned char> jpeg(64 * 1024);
    int jlen = 0;
    if (enc.CompressImage(pixels.data(), jpeg.data(), 16, 16, jlen, static_cast<int>(jpeg.size())))
        Write("minijpeg", "block", std::string(1, '\x80'), jpeg.data(), static_cast<size_t>(jlen));

    // The two prefix bytes are indexes into the charset table of the text_codec target, target
    // charset first. 0x0f picks entry 15, which is 65536, and 0x00 picks entry 0, which is 134.
    // The next seed swaps the two and so converts the other way.
    Write("text_codec", "gbk", std::string("\x0f\x00", 2), CString("北京 Beijing"));
    // Two characters of three UTF-8 bytes each, hence the length of 6. The temporary string lives
    // until the call has returned.
    Write("text_codec", "utf8", std::string("\x00\x0f", 2), std::string(u8"北京").c_str(), 6);
    Write("filter", "compare", "", CString("Value > 20 and (Score <= 3 or Value in (10, 80))"));
    Write("filter", "measure", "", CString("not Value = 30 or tvarea > 0"));
    Write("name_rules", "gbk", std::string("\x00\x08", 2), CString("道路_Road"));
    // Joins a word that SQL reserves with a control byte in the middle of the name.
    Write("name_rules", "reserved", std::string("\x01\x06", 2), CString("select\x05Table"));
}

// The tiled image file: first bytes choosing the files the target writes
// itself (with a few edits, and with a password), and one whole file written
// by the library.
void QitSeeds()
{
    Write("qit_file", "zip-pyramid", "", "\x01", 1);
    // Holds zero bytes, so the length is given both to the string and to Write. The temporary
    // lasts until Write returns.
    Write("qit_file", "palette-edits", "", std::string("\x03\x50\x00\x04\x1c\x00\x01", 7).data(), 7);
    Write("qit_file", "raw", "", "\x05", 1);
    Write("qit_file", "jpeg-password", "", "\x0f", 1);
    CTvSqliteDataSource src;
    if (!src.Create(":memory:", 0, CString()))
        return;
    CArray<PALETTEENTRY, PALETTEENTRY> none;
    // The empty palette goes with the 24-bit format, whose pixels carry their colours themselves.
    CDatasetRaster* p = src.CreateDatasetRaster("Whole", CElemDatasetInfo::Image, none, ipf24Bit, 12, 10, 16, 0,
                                                CElemDataEnc::encZip);
    if (!p)
        return;
    // No channel wraps: the largest values are 11 * 20 = 220, 9 * 25 = 225 and 20 * 10 = 200.
    // Since x and y each drive a channel of their own, no two pixels are alike.
    for (unsigned long y = 0; y < 10; ++y)
        for (unsigned long x = 0; x < 12; ++x)
            p->SetPixel(x, y, RGB(x * 20, y * 25, (x + y) * 10));
    const auto path = std::filesystem::temp_directory_path() / "tvfuzz-seed.qit";
    if (p->ExportQIT(path.c_str(), 0)) {
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator are needed; without them the line would
        // declare a function instead of a string.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Write("qit_file", "whole", std::string(1, '\x00'), bytes.data(), bytes.size());
    }
    // Runs whether or not the export worked, because removing a path that does not exist is no
    // error.
    std::filesystem::remove(path);
    // Clears the side file of the same stem as well, should the export have left one.
    std::filesystem::remove(std::filesystem::temp_directory_path() / "tvfuzz-seed.Xml");
}

// One edit of the sqlite_file target: the cell of a table's column and
// row (by position in the target's own order) set to a number.
struct Edit {
    const char* table;  // a table name, or "@Name" for a dataset's table
    const char* column;
    // Pasted into the SQL as it stands, so it has to be a valid condition and bring its own quotes
    // for text values.
    const char* rowWhere;  // which row: a condition on that table
    int kind;              // 0 integer, 1 real, 3 blob
    // Taken for kind 0 and ignored for kinds 1 and 3.
    int64_t i;
    // Taken for kind 1 and ignored for kinds 0 and 3.
    double d;
    std::string blob = std::string();  // kind 3: up to 63 bytes
    const char* suffix = "";           // after a dataset's table name ("_RLeaf")
};

// Encodes edits the way the sqlite_file target reads them. A copy of the template is opened only
// to look up positions and is not changed. The result is one byte naming the template, then for
// each edit the table, column, row and kind, a length byte and the value. A single numeric edit
// thus takes 1 + 4 + 1 + 8 = 14 bytes.
std::string EditBytes(const std::vector<Edit>& edits, bool bRasters = false, bool bEvents = false)
{
    const std::string path = (std::filesystem::temp_directory_path() / "tvfuzz-seeds.tvdb").string();
    {
        const std::string& t = bRasters  ? tvfuzz::RasterTemplate()
                               : bEvents ? tvfuzz::EventTemplate()
                                         : tvfuzz::Template();
        // The enclosing block closes this stream, so the whole template is on disk before SQLite
        // opens the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(t.data(), static_cast<std::streamsize>(t.size()));
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // Returns the first column of each result row as text. The queries used here must not yield
    // NULL there, because a string is built straight from the pointer.
    auto list = [&](const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        // A statement that failed to prepare leaves st null. The loop is then skipped, finalizing
        // a null statement does nothing, and the list comes back empty.
        while (st && sqlite3_step(st) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    };
    // Sorted by name so that a position means the same table each time. One list serves the whole
    // run, since the edits are only encoded and not carried out.
    const auto tables = list("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    // The first byte is odd to mark an edit list: 1 for the plain template, 3 for the raster one
    // and 5 for the event one. If both flags were set, the raster template would win, here as in
    // the choice above.
    std::string bytes(1, bRasters ? '\x03' : bEvents ? '\x05' : '\x01');
    for (const Edit& e : edits) {
        std::string table = e.table;
        // The table behind a dataset is looked up by the dataset's name. An unknown name gives an
        // empty list, and at(0) then throws. The suffix is added in this case only, not to plain
        // table names.
        if (table[0] == '@')
            table = list("SELECT TableName FROM TvDatasets WHERE Name = '" + table.substr(1) + "'").at(0) + e.suffix;
        const auto columns = list("SELECT name FROM pragma_table_info('" + table + "')");
        // The row's position is the number of rows with a smaller rowid. With rowids 1, 2 and 5
        // and a condition that picks 5, the answer is 2.
        const auto row = list("SELECT COUNT(*) FROM \"" + table + "\" WHERE rowid < (SELECT rowid FROM \"" + table +
                              "\" WHERE " + e.rowWhere + ")");
        size_t t = 0, c = 0;
        // Names are compared exactly, case included. A name that is not in the list ends one past
        // the last position, so edits have to use the names found in the template.
        while (t < tables.size() && tables[t] != table)
            ++t;
        while (c < columns.size() && columns[c] != e.column)
            ++c;
        // Each position takes a single byte, so tables, columns and rows can be addressed only up
        // to 255.
        bytes += static_cast<char>(t);
        bytes += static_cast<char>(c);
        bytes += static_cast<char>(std::stoi(row.at(0)));
        bytes += static_cast<char>(e.kind);
        // A blob carries its own length in one byte, then its bytes. The fixed eight-byte value
        // below does not apply to it.
        if (e.kind == 3) {
            bytes += static_cast<char>(e.blob.size());
            bytes += e.blob;
            continue;
        }
        // The length byte of a number, followed by its eight bytes in the host's order. On a
        // little-endian machine the integer 2052, which is 0x0804, becomes 04 08 and six zero
        // bytes.
        bytes += '\x08';
        char v[8];
        if (e.kind == 0)
            std::memcpy(v, &e.i, 8);
        else
            std::memcpy(v, &e.d, 8);
        bytes.append(v, 8);
    }
    // Closed first, so that the file is no longer in use when it is removed.
    sqlite3_close(db);
    std::filesystem::remove(path);
    return bytes;
}

// The statements of a worksheet export, recorded by a sink of our own.
std::vector<CString> g_statements;

// Takes the place of a real export target: it appends each statement to g_statements and reports
// success, so the export carries on to its end. The list is global because the exporter owns the
// sink and the statements have to outlive it.
class StatementRecorder : public tv::DatabaseSink {
public:
    BOOL Execute(const CString& strSQL) override
    {
        g_statements.push_back(strSQL);
        return TRUE;
    }
    BOOL Commit() override { return TRUE; }
};

// Has the shape SetDatabaseSinkFactory expects. Both arguments are ignored, and the caller becomes
// the owner of the new sink.
std::unique_ptr<tv::DatabaseSink> MakeRecorder(const CString&, const CString&)
{
    return std::unique_ptr<tv::DatabaseSink>(new StatementRecorder);
}

// Seeds of the statement reader: mode 0 takes the statements as they are;
// modes 1 and 2 build a table and a row from names and values.
void SqlSeeds()
{
    // The rows are built in an in-memory database and exported through the recorder, which yields
    // statements in the exporter's own wording.
    CTvSqliteDataSource src;
    src.Create(":memory:", 0, CString());
    CDatasetVector* ds = src.CreateDatasetVector("T", CElemDatasetInfo::Tabular, 0, CRect2D(0, 0, 0, 0));
    ds->CreateField("Name", dbText, 20, 0);
    ds->CreateField("Pop", dbLong, 4, 0);
    ds->CreateField("Area", dbDouble, 8, 0);
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    // Chosen for quoting: a name with an apostrophe, an empty one, and one with a comma, a
    // parenthesis and an apostrophe, which a reader could mistake for the end of a value.
    const char* const names[] = {"O'Neil", "", "a,b)'c"};
    for (int i = 0; i < 3; ++i) {
        rs->AddNew(nullptr, 0);
        // The empty name leaves the second row with no field set at all. The other two get Pop -5
        // and 19, and Area negative zero and -0.003.
        if (*names[i]) {
            rs->SetFieldValue("Name", COleVariant(CString(names[i])));
            rs->SetFieldValue("Pop", COleVariant(static_cast<long>(12 * i - 5)));
            rs->SetFieldValue("Area", COleVariant(-1.5e-3 * i));
        }
        rs->Update();
    }
    // A text that another client stored in the numeric field: written as NULL.
    rs->AddNew(nullptr, 0);
    rs->SetFieldValue("Name", COleVariant(CString("text in Pop")));
    // Falls back to -1 when the row could not be saved, and the update below then looks for that
    // ID.
    const long nText = rs->Update() ? rs->GetID() : -1;
    ds->ReleaseRecordset(rs);
    CString sql;
    // Goes past the recordset straight to SQLite, which keeps text in a numeric column when it
    // cannot be read as a number.
    sql.Format("UPDATE \"TvDt%ld\" SET \"Pop\" = 'n/a' WHERE TvID = %ld", static_cast<long>(ds->GetID()), nText);
    tv::sqlite::Exec(tv::sqlite::SourceInternals::GetDb(src), sql);
    // Queried again after the update, so that the export works from the changed row.
    rs = ds->Query(CTvQueryDef());
    // The former factory is kept and put back right after the export, so the recorder serves this
    // one call and later exports are not captured.
    const tv::DatabaseSinkFactory previous = tv::SetDatabaseSinkFactory(&MakeRecorder);
    rs->ToExcel("seed.xlsx", CTvFieldInfos(), 1, 0);
    tv::SetDatabaseSinkFactory(previous);
    ds->ReleaseRecordset(rs);
    // Numbered in the order in which the exporter issued them.
    for (size_t i = 0; i < g_statements.size(); ++i)
        Write("sql_statement", "export-" + std::to_string(i), std::string(1, '\0'), g_statements[i]);
    // Reads as mode 1, then the length 1 with "T", the length 4 with "Name" and a byte 0, the
    // length 3 with "Pop" and a byte 1. The zero has to be added as a counted string, since
    // appending the literal would add nothing.
    const std::string create = std::string("\x01\x01", 2) + "T" + "\x04" + "Name" + std::string(1, '\0') + "\x03" +
                               "Pop" + "\x01";
    Write("sql_statement", "create", "", create.data(), create.size());
    // After mode 2 and the table name, each value has a leading byte: 0 with the six characters
    // O'Neil, 1 with the number 12 in four bytes, low byte first, and 2 with a four-character
    // text. "\x04" and "abc)" must stay separate literals added at run time, because a, b and c
    // are hex digits and would be swallowed by the escape.
    const std::string insert = std::string("\x02\x01", 2) + "T" + std::string(1, '\0') + "\x06" + "O'Neil" + "\x01" +
                               std::string("\x0c\x00\x00\x00", 4) + "\x02" + "\x04" + "abc)";
    Write("sql_statement", "insert", "", insert.data(), insert.size());
}

// ---- seeds of the readers of dictionary, address and text files -------------

std::string ReadWhole(const std::filesystem::path& path)
{
    // Binary mode keeps line ends and zero bytes as they are. A file that cannot be opened gives
    // an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void DictionarySeeds()
{
    CTvDictionary d;
    // Several words begin with the same characters, such as 北京 and 北京市, and one contains quotation
    // marks, which the text layout has to carry as well.
    for (const char* w : {"北京", "北京市", "上海", "中华人民共和国", "建国路", "\"引号\""})
        d.AddItem(w, 25);
    const auto path = std::filesystem::temp_directory_path() / "tvfuzz-dict.txt";
    if (d.SaveAsTxt(path.c_str())) {
        // The saved file serves two seeds that differ only in the first byte, 0 and 4.
        Write("dictionary", "text-layout", std::string(1, '\x00'), ReadWhole(path));
        Write("dictionary", "text-layout-fixed", std::string(1, '\x04'), ReadWhole(path));
    }
    std::filesystem::remove(path);
    const CString list("北京 上海市 中华人民共和国\r\n朝阳区 北京\n");
    Write("dictionary", "word-list", std::string(1, '\x01'), list);
    // Mixes a line with a number, one without, and one where a letter stands in the number's
    // place, with both kinds of line end. The same text is used for adding and for deleting.
    const CString lines("北京 10\n上海\n中华人民共和国 100\r\n建国路 x\n");
    Write("dictionary", "add-lines", std::string(1, '\x02'), lines);
    Write("dictionary", "delete-lines", std::string(1, '\x03'), lines);

    const CString words("北京\n北京市\n朝阳区\n中华人民共和国\n建国路\n");
    const std::string wordsBytes(words.GetString(), static_cast<size_t>(words.GetLength()));
    std::string padded = wordsBytes;
    // The word list is filled up with line ends to a multiple of 64, so that its length fits one
    // byte counted in units of 64. A list of 100 bytes grows to 128 and gets the byte 2.
    padded.resize((padded.size() + 63) / 64 * 64, '\n');
    Write("word_seg", "address", std::string(1, static_cast<char>(padded.size() / 64)) + padded,
          CString("北京市朝阳区建国路88号 ＡＢ，ＣＤ\n中华人民共和国"));

    // Includes both kinds of line end, a blank line, and a last line without an end.
    const CString file("北京市朝阳区建国路88号\r\n上海市浦东新区世纪大道100号\n\nABC 123\n天津市和平区");
    Write("address_search", "address-file", std::string(1, '\x00'), file);
    Write("address_search", "address", std::string(1, '\x01'), CString("北京市朝阳区建国路88号"));
    Write("address_search", "address-in-layer", std::string(1, '\x03'), CString("上海 北京东路"));

    // A length byte 5 and the five digits. The literal is split because the digits would otherwise
    // be read as part of the hex escape.
    Write("street_address", "main-street", std::string("\x05" "02134", 6), CString("150 N MAIN ST"));
    // The zone is 11 characters long, 0x0b, and contains apostrophes, so that it exercises the
    // quoting of the value.
    Write("street_address", "quoted-zone", std::string("\x0b" "x' or '1'='", 12), CString("250 ELM AVENUE, APT 4"));
}

// Records written by the engine's transfer format, one file per dataset kind
// and separator.
void TextImportSeeds()
{
    const std::string& t = tvfuzz::Template();
    const auto path = std::filesystem::temp_directory_path() / "tvfuzz-seed-import.tvdb";
    {
        // Closed by the end of the block, so that the engine opens a complete file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(t.data(), static_cast<std::streamsize>(t.size()));
    }
    CTvSqliteDataSource src;
    if (!src.Open(path.c_str(), 0UL, CString()))
        return;
    // The order follows the kinds table of the text_import target, point, line, region and table,
    // because k itself is written as the kind bits.
    const char* names[4] = {"Points", "Lines", "Regions", "Members"};
    for (int k = 0; k < 4; ++k) {
        // The cast gives null both for a dataset that is absent and for one that is not a vector
        // dataset. Either way the loop goes on with the next name.
        auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset(names[k]));
        if (!ds || !ds->Open())
            continue;
        CTvRecordset* rs = ds->Query(CTvQueryDef());
        if (!rs)
            continue;
        const auto file = std::filesystem::temp_directory_path() / "tvfuzz-seed-import.txt";
        CString name(file.c_str());
        CRect2D rc;
        double count = 0;
        // Lines and members use "|" and the other two a tab. Bit 2 of the first byte says which,
        // so the four seeds begin with 0, 5, 2 and 7, as the target decodes them.
        const bool bar = k % 2 == 1;
        if (rs->Export2Txt(name, ExportTextV2, rc, count, 0, 0, CString(bar ? "|" : "\t"))) {
            const std::string bytes = ReadWhole(file);
            Write("text_import", names[k], std::string(1, static_cast<char>(k | (bar ? 4 : 0))), bytes.data(),
                  bytes.size());
        }
        ds->ReleaseRecordset(rs);
        std::filesystem::remove(file);
    }
    // The source is closed before its file is removed.
    src.Close();
    std::filesystem::remove(path);
}

// ---- seeds of the image and grid file readers ----------------------------------

std::string Side(const std::string& bytes)
{
    // Packs a companion file in front of the main one: a length byte in units of four, then the
    // bytes filled up with zeros. The 17 bytes of "Width=2\nHeight=2\n" become 20 behind the byte
    // 5. An empty text gives a single zero byte, and the largest that fits is 255 * 4 = 1020
    // bytes.
    std::string padded = bytes;
    padded.resize((padded.size() + 3) / 4 * 4, '\0');
    return std::string(1, static_cast<char>(padded.size() / 4)) + padded;
}

// A file written by a GDAL driver: one band of w × h cells of the type.
std::string GdalFile(const char* driver, const char* name, int w, int h, GDALDataType type, int bands,
                     std::string* pHeader = nullptr)
{
    GDALAllRegister();
    // A folder of its own, so that whatever side files the driver writes disappear together with
    // the image.
    const auto dir = std::filesystem::temp_directory_path() / "tvfuzz-seed-gdal";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", w, h, bands, type, nullptr);
    // Puts the upper left corner at 100, 40 with cells of 1/1200 degree, which is three arc
    // seconds. The negative last number makes the rows run from north to south.
    double gt[6] = {100.0, 1.0 / 1200, 0.0, 40.0, 0.0, -1.0 / 1200};
    GDALSetGeoTransform(mem, gt);
    GDALSetProjection(mem, "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                           "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]");
    // Rows are handed over as doubles whatever the band's type, and GDALRasterIO converts them.
    std::vector<double> row(static_cast<size_t>(w));
    for (int b = 1; b <= bands; ++b)
        for (int y = 0; y < h; ++y) {
            // The values stay small enough for a byte band: with 6 × 5 cells and three bands the
            // largest is 30 + 5 + 12 = 47.
            for (int x = 0; x < w; ++x)
                row[static_cast<size_t>(x)] = 10 * b + x + 3 * y;
            if (GDALRasterIO(GDALGetRasterBand(mem, b), GF_Write, 0, y, w, 1, row.data(), w, 1, GDT_Float64, 0, 0) !=
                CE_None)
                std::fprintf(stderr, "%s: a row was not written\n", driver);
        }
    // FALSE turns strict copying off, so a driver may adapt what its format cannot hold exactly
    // instead of refusing.
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), mem, FALSE, nullptr, nullptr, nullptr);
    // Closing writes out what the driver still holds, so it must come before the file is read
    // back. If the copy failed there may be no file, and the result is then empty.
    if (out)
        GDALClose(out);
    GDALClose(mem);
    std::string bytes = ReadWhole(path);
    // The header shares the stem of the image, f.bil with f.hdr, and has to be read before the
    // folder is removed.
    if (pHeader)
        *pHeader = ReadWhole(path.parent_path() / (path.stem().string() + ".hdr"));
    std::filesystem::remove_all(dir);
    return bytes;
}

void ImageFileSeeds()
{
    // Three empty companion files, each a zero length byte as Side would write it. Seeds with one
    // companion put Side(...) in front of two such zeros instead.
    const std::string none = std::string(3, '\0');
    // kind = choice % 11; the target raster is (choice / 11) % 6.
    auto choice = [](int kind, int raster) { return std::string(1, static_cast<char>(kind + 11 * raster)); };
    Write("image_file", "tiff-rgb", choice(0, 0) + none, GdalFile("GTiff", "f.tif", 6, 5, GDT_Byte, 3));
    Write("image_file", "tiff-grid", choice(0, 2) + none, GdalFile("GTiff", "f.tif", 6, 5, GDT_Int16, 1));
    // A BMP of the library's own writer.
    {
        std::vector<BYTE> bits(6 * 5 * 3);
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = static_cast<BYTE>(i * 7);
        const auto path = std::filesystem::temp_directory_path() / "tvfuzz-seed.bmp";
        if (CTvToolkit::SaveBitmapFile(path.c_str(), bits.data(), 6, 5, 24, 0))
            Write("image_file", "bmp", choice(1, 0) + none, ReadWhole(path));
        std::filesystem::remove(path);
    }
    std::string hdr;
    const std::string bil = GdalFile("EHdr", "f.bil", 6, 5, GDT_Int16, 1, &hdr);
    // Kind 2 with raster 2 makes the byte 2 + 11 * 2 = 24, and the target gets back 24 % 11 = 2
    // and 24 / 11 = 2.
    Write("image_file", "bil", choice(2, 2) + Side(hdr) + std::string(2, '\0'), bil);
    Write("image_file", "usgs-dem", choice(3, 2) + none, GdalFile("USGSDEM", "f.dem", 6, 5, GDT_Int16, 1));

    // An Arc/Info binary grid of floats: one tile of one 8 × 8 block.
    auto be32 = [](unsigned char* p, uint32_t v) {
        // Highest byte first whatever the host's order, so 8 is stored as 00 00 00 08.
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    auto beDouble = [&](unsigned char* p, double d) {
        uint64_t u = 0;
        // Copies the bit pattern unchanged, so that the shifts below can lay it out with the
        // highest byte first: 1.0 becomes 3F F0 and six zero bytes.
        std::memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i)
            p[i] = static_cast<unsigned char>(u >> (56 - 8 * i));
    };
    // Starts zeroed, so the fields not set below are zero. The last one set, at 304, fills the
    // final four bytes.
    unsigned char head[308] = {};
    std::memcpy(head, "GRID1.2", 7);
    be32(head + 16, 2);
    beDouble(head + 256, 1.0);
    beDouble(head + 264, 1.0);
    be32(head + 288, 1);
    be32(head + 292, 1);
    be32(head + 296, 8);
    be32(head + 304, 8);
    unsigned char bounds[32];
    beDouble(bounds, 0.0);
    beDouble(bounds + 8, 0.0);
    beDouble(bounds + 16, 6);
    beDouble(bounds + 24, 5);
    // The parts are a 100-byte header, a two-byte block size, and 64 floats of four bytes, 358
    // bytes in all.
    std::vector<unsigned char> cells(100 + 2 + 256, 0);
    cells[2] = 0x27;
    cells[3] = 0x0A;
    cells[4] = cells[5] = 0xFF;
    // The file's length is counted in two-byte words: 358 / 2 = 179.
    be32(&cells[24], static_cast<uint32_t>(cells.size() / 2));
    cells[100] = 0;
    // Again a number of words: 128 of them are the 256 bytes of the 64 floats.
    cells[101] = 128;
    for (int i = 0; i < 64; ++i) {
        const float v = 0.5f * static_cast<float>(i);
        uint32_t u = 0;
        std::memcpy(&u, &v, 4);
        be32(&cells[102 + 4 * static_cast<size_t>(i)], u);
    }
    // The index: a 100-byte header, then the tile's offset and size in words.
    std::vector<unsigned char> index(108, 0);
    index[2] = 0x27;
    index[3] = 0x0A;
    index[4] = index[5] = 0xFF;
    // These numbers have to agree with the buffers above. The index is 108 / 2 = 54 words long,
    // the tile begins at word 50, which is byte 100 of cells, and holds 128 words.
    be32(&index[24], 54);
    be32(&index[100], 50);
    be32(&index[104], 128);
    Write("image_file", "arc-grid",
          choice(4, 4) + Side(std::string(reinterpret_cast<char*>(head), sizeof head)) +
              Side(std::string(reinterpret_cast<char*>(bounds), sizeof bounds)) +
              Side(std::string(reinterpret_cast<char*>(index.data()), index.size())),
          std::string(reinterpret_cast<char*>(cells.data()), cells.size()));

    Write("image_file", "ascii-grid", choice(5, 4) + none,
          CString("ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 2\nNODATA_value -9999\n"
                  "1 2 3 4\n5 -9999 7 8\n9 10 11 12\n"));
    // The header text names 2 × 2 cells, and the twelve bytes give three for each of them.
    Write("image_file", "raw", choice(6, 0) + Side("Width=2\nHeight=2\n") + std::string(2, '\0'),
          std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12));
    Write("image_file", "band-file", choice(7, 1) + none, std::string(64, '\x40'));
    // In the usual order of a world file, the last two lines are the centre of the upper left
    // cell. With cells 2 wide and 3 high its corner is (101 - 1, 298.5 + 1.5), or (100, 300).
    Write("image_file", "world-tfw", choice(8, 2) + none, CString("2\n0\n0\n-3\n101\n298.5\n"));
    Write("image_file", "world-qdw", choice(9, 3) + none, CString("0.5\n0\n0\n-0.5\n1000.25\n2000.25\n"));
    Write("image_file", "world-dom", choice(10, 4) + none, CString("1\n1\n500\n600\n2\n2\n"));
}

// Streams of the block coders, as the library writes them.
void BlockCodecSeeds()
{
    const long dim = 8;
    // Grid coding of a 16-bit block (format 3, decoder 0).
    CGeoImgBlock grid;
    if (grid.Create(ipf16Bit, dim, dim)) {
        // Every third diagonal gets -9999, the value passed to Encode as empty, so gaps and data
        // alternate. The other cells lie between 93 and 121.
        for (long y = 0; y < dim; ++y)
            for (long x = 0; x < dim; ++x)
                grid.SetValue(x, y, (x + y) % 3 == 0 ? -9999 : 100 + x * 3 - y);
        CTvByteArray coded;
        if (grid.Encode(CElemDataEnc::encGridDEM, coded, -9999) > 0)
            Write("block_codec", "grid16", std::string("\x03\x00\x07", 3), coded.GetData(),
                  static_cast<size_t>(coded.GetSize()));
    }
    // The elevation coding of doubles (decoder 1).
    std::vector<double> cells(static_cast<size_t>(dim * dim));
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = 100.25 + static_cast<double>(i % 7) * 0.5;
    // DEMBound sizes the output for this block, and EncDEM is given that size as its limit. Its
    // result is the used length, and nothing is written unless it is positive.
    std::vector<BYTE> dem(static_cast<size_t>(CElemDataEnc::DEMBound(dim)));
    // The cells run from 100.25 to 103.25 and so lie inside the limits 100 and 104 that are passed
    // along.
    const long n = CElemDataEnc::EncDEM(ipfDouble, reinterpret_cast<const BYTE*>(cells.data()), dim, dim, dim, 100,
                                        104, dem.data(), -9999, static_cast<long>(dem.size()));
    if (n > 0)
        Write("block_codec", "dem", std::string("\x09\x01\x07", 3), dem.data(), static_cast<size_t>(n));
    // Byte planes of 16- and 32-bit cells (decoders 2 and 3).
    CElemDataEnc enc;
    // Sized for the four-byte cells, 256 bytes, and shared by both calls. The 16-bit form fills
    // only the first 128, which is why its seed gives the length explicitly.
    std::vector<BYTE> planes(static_cast<size_t>(dim * dim * 4));
    std::vector<BYTE> raw(planes.size());
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<BYTE>(i / 3);
    if (enc.EncShortGridBlock(raw.data(), dim * dim, planes.data()))
        Write("block_codec", "planes16", std::string("\x03\x02\x07", 3), planes.data(),
              static_cast<size_t>(dim * dim * 2));
    if (enc.EncLongGridBlock(raw.data(), dim * dim, planes.data()))
        Write("block_codec", "planes32", std::string("\x07\x03\x07", 3), planes.data(), planes.size());
    // JPEG and PNG streams of a 24-bit block (decoders 4 and 5).
    CGeoImgBlock colour;
    if (colour.Create(ipf24Bit, dim, dim)) {
        for (long y = 0; y < dim; ++y)
            for (long x = 0; x < dim; ++x)
                colour.SetPixel(x, y, RGB(x * 30, y * 30, (x + y) * 15));
        std::vector<BYTE> out(static_cast<size_t>(CImgFileJPEG::OutputBound(ipf24Bit, dim, dim)));
        long len = CImgFileJPEG::OutputBlock(&colour, 75, out.data(), static_cast<long>(out.size()));
        if (len > 0)
            Write("block_codec", "jpeg", std::string("\x04\x04\x07", 3), out.data(), static_cast<size_t>(len));
        // The buffer is used again for the PNG stream. That is fine here because the JPEG seed has
        // already been written.
        out.resize(static_cast<size_t>(CImgFilePng::OutputBound(ipf24Bit, dim, dim)));
        len = CImgFilePng::OutputBlock(&colour, out.data(), static_cast<long>(out.size()));
        if (len > 0)
            Write("block_codec", "png", std::string("\x04\x05\x07", 3), out.data(), static_cast<size_t>(len));
    }
}

void ValueTextSeeds()
{
    // A leap day, which a reader accepts only if it knows that 2024 has a 29 February.
    COleDateTime when(2024, 2, 29, 13, 45, 10);
    Write("value_text", "date", std::string(1, '\x00'), when.Format("%Y-%m-%d %H:%M:%S"));
    // The second number counts ten-thousandths, so this amount is 1234.56.
    COleCurrency cy(1234, 5600);
    Write("value_text", "currency", std::string(1, '\x01'), cy.Format());
    Write("value_text", "number", std::string(1, '\x02'), CString("-12345.678e3"));
    Write("value_text", "lines", std::string(1, '\x03'), CString("第一行\r\nsecond line\n\nlast"));
    CMarkup xml;
    xml.AddElem("Root");
    xml.AddChildElem("Item", "北京");
    // Applies to the child added last, so it has to follow AddChildElem.
    xml.AddChildAttrib("k", "v");
    Write("value_text", "markup", std::string(1, '\x04'), xml.GetDoc());
    Write("value_text", "sheet-new", std::string(1, '\x05'), CString("J50C001001"));
    Write("value_text", "sheet-old", std::string(1, '\x05'), CString("J-50-5-(24)"));
}

void WriteRepro(const std::string& target, const std::string& name, const std::string& bytes)
{
    // Without a second folder nothing is written, although Reproducers still builds all its
    // inputs.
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
    // Two edits in one list, 1 + 2 * 13 = 27 bytes. Both numbers are finite doubles but far beyond
    // the range of any integer type.
    WriteRepro("sqlite_file", "real-in-a-long-field",
               EditBytes({{"@Lines", "Value", "TvID = 2", 1, 0, 1e308}, {"@Members", "Value", "TvID = 1", 1, 0, -1e300}}));
    // A leaf block whose count (40) names more items than it holds (one).
    std::string leaf(24, '\0');
    leaf[0] = 40;
    leaf[4] = 1;
    // The suffix directs the edit to the leaf table that goes with the dataset's own table. As a
    // blob it is written with its length of 24.
    WriteRepro("sqlite_file", "leaf-count-beyond-block",
               EditBytes({{"@Regions", "Data", "BlockID = 512", 3, 0, 0, leaf, "_RLeaf"}}));
    // Damaged raster rows: a pyramid level that is no whole number, cell
    // formats that are none of the library's, a block size that does not fit
    // the stored blocks.
    WriteRepro("sqlite_file", "pyramid-level-of-a-half",
               EditBytes({{"TvRasterLevels", "Level", "DatasetID = (SELECT DatasetID FROM TvDatasets WHERE Name = "
                                                       "'CellsShort') AND Level = 1", 1, 0, 0.5}},
                         true));
    WriteRepro("sqlite_file", "pyramid-level-as-text",
               EditBytes({{"TvRasterLevels", "Level", "DatasetID = (SELECT DatasetID FROM TvDatasets WHERE Name = "
                                                       "'CellsGrey') AND Level = 1", 2, 0, 0, "x"}},
                         true));
    WriteRepro("sqlite_file", "unknown-pixel-format",
               EditBytes({{"TvRasterLevels", "PixelFormat", "Level = 0", 0, 2, 0},
                          {"TvRasterLevels", "PixelFormat", "Level = 1", 0, 0x7fffffff, 0}},
                         true));
    WriteRepro("sqlite_file", "block-size-beyond-the-blocks",
               EditBytes({{"TvRasterLevels", "BlockSize", "DatasetID = (SELECT DatasetID FROM TvDatasets WHERE Name = "
                                                           "'CellsShort') AND Level = 0", 0, 2052, 0}},
                         true));
    WriteRepro("sqlite_file", "block-size-4096-on-doubles",
               EditBytes({{"TvRasterLevels", "BlockSize", "DatasetID = (SELECT DatasetID FROM TvDatasets WHERE Name = "
                                                           "'CellsHeight') AND Level = 0", 0, 4096, 0}},
                         true));
    // Elliptic-arc angles that overflow in radians, in the stored form.
    {
        CGeoEllipticArc arc;
        if (arc.MakeEllipticArc(CPoint2D(1, 2), 4, 2, 0, 900, 0)) {
            std::vector<BYTE> b(static_cast<size_t>(arc.GetSize()));
            arc.GetData(b.data(), static_cast<long>(b.size()));
            const double tail[3] = {-1e308, 1e308, 0};
            // Overwrites the last three doubles of a properly written arc. The size stays the
            // same, so only these values differ from what the library stores.
            std::memcpy(b.data() + b.size() - sizeof tail, tail, sizeof tail);
            WriteRepro("geometry_data", "elliptic-arc-angles-overflow",
                       std::string(reinterpret_cast<char*>(b.data()), b.size()));
        }
        CGeoArc circle;
        if (circle.MakeArc(CPoint2D(1, 2), 4, 0, 1)) {
            std::vector<BYTE> b(static_cast<size_t>(circle.GetSize()));
            circle.GetData(b.data(), static_cast<long>(b.size()));
            // Both angles are finite, but their difference of 2e308 is above the largest double,
            // about 1.8e308, and becomes infinite.
            const double tail[2] = {-1e308, 1e308};
            std::memcpy(b.data() + b.size() - sizeof tail, tail, sizeof tail);
            WriteRepro("geometry_data", "arc-sweep-overflows", std::string(reinterpret_cast<char*>(b.data()), b.size()));
        }
    }
    // A child named "1" added to <k/>: ops (AddChildElem), name, value, document.
    WriteRepro("markup", "child-name-the-parser-refuses", std::string("\x04\x01" "1" "\x00", 4) + "<k/>");
    // World files that overflow: kind 8 (.tfw, raster 2), 10 (.dom, raster 4).
    WriteRepro("image_file", "world-file-overflows",
               std::string(1, static_cast<char>(8 + 11 * 2)) + std::string(3, '\0') +
                   "1e307\n0\n0\n-1e307\n1e308\n-1e308\n");
    WriteRepro("image_file", "dom-file-overflows",
               std::string(1, static_cast<char>(10 + 11 * 4)) + std::string(3, '\0') +
                   "0\n0\n1e308\n1e308\n1e307\n1e307\n");
    // A line-long dictionary word, and a text of that line: the words length
    // byte (times 64), the word list, the text.
    {
        std::string word;
        // Two bytes per turn make a word of 4000. With its line end that is 4001, filled up to
        // 4032 = 63 * 64, so the length still fits the one byte.
        for (int i = 0; i < 2000; ++i)
            word += "\xb0\xa1";
        std::string words = word + "\n";
        words.resize((words.size() + 63) / 64 * 64, '\n');
        WriteRepro("word_seg", "line-long-word", std::string(1, static_cast<char>(words.size() / 64)) + words + word);
    }
    // A word list with a 40 KB token that is never filed, then the cuts.
    WriteRepro("dictionary", "long-token-not-filed", std::string(1, '\x01') + "\xb1\xb1\xbe\xa9 " +
                                                         std::string(40000, 'a') + " \xc9\xcf\xba\xa3\n");
    WriteRepro("region_gml", "nan-coordinates",
               "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 nan,nan 1,1 inf,0"
               "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>");
    // ops, name length, name, value length, value, document.
    WriteRepro("markup", "second-root-by-addelem", std::string("\x01\x01" "b" "\x00", 4) + "<a><k/></a>");
    // The name is empty, so its length byte 0 is followed directly by the value's length 4, then
    // "<s/>" and the document "<a/>".
    WriteRepro("markup", "second-root-by-insertsubdoc", std::string("\x40\x00\x04", 3) + "<s/>" + "<a/>");
}

}  // namespace

// A small image written by GDAL's driver with creation options, with
// nOverviews overview levels when the driver keeps them in the file.
std::string GdalImage(const char* driver, const char* name, int w, int h, int bands,
                      std::initializer_list<const char*> options, int nOverviews = 0)
{
    GDALAllRegister();
    const auto dir = std::filesystem::temp_directory_path() / "tvfuzz-seed-link";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", w, h, bands, GDT_Byte, nullptr);
    double gt[6] = {500.0, 2.0, 0.0, 900.0, 0.0, -2.0};
    GDALSetGeoTransform(mem, gt);
    std::vector<GByte> row(static_cast<size_t>(w));
    for (int b = 1; b <= bands; ++b)
        for (int y = 0; y < h; ++y) {
            // Larger images wrap at 256. In the 70 × 20 one the last cell is 40 + 207 + 95 = 342,
            // stored as 86.
            for (int x = 0; x < w; ++x)
                row[static_cast<size_t>(x)] = static_cast<GByte>(40 * b + 3 * x + 5 * y);
            if (GDALRasterIO(GDALGetRasterBand(mem, b), GF_Write, 0, y, w, 1, row.data(), w, 1, GDT_Byte, 0, 0) !=
                CE_None)
                std::fprintf(stderr, "%s: a row was not written\n", driver);
        }
    char** list = nullptr;
    // CSLAddString may move the list, so its result is assigned each time. With no options the
    // list stays null, which GDAL takes as none.
    for (const char* o : options)
        list = CSLAddString(list, o);
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), mem, FALSE, list, nullptr, nullptr);
    CSLDestroy(list);
    if (out && nOverviews > 0) {
        // Room for four levels, so nOverviews must not exceed 4. One level halves the image, for
        // instance 40 × 30 to 20 × 15.
        int factors[4] = {2, 4, 8, 16};
        if (GDALBuildOverviews(out, "NEAREST", nOverviews, factors, 0, nullptr, nullptr, nullptr) != CE_None)
            std::fprintf(stderr, "%s: no overviews\n", driver);
    }
    if (out)
        GDALClose(out);
    GDALClose(mem);
    std::string bytes = ReadWhole(path);
    std::filesystem::remove_all(dir);
    return bytes;
}

// Linked images: choice bit 0 ECW, bits 1-2 the extension (.tif, .jp2,
// .png, .bmp), bits 3-4 the angle, bit 5 opacity 50.
void ImageLinkSeeds()
{
    // The shifts bind tighter than the ors. ECW with extension 3, angle 0 and opacity gives 1 + 6
    // + 32 = 39. Extension and angle each have two bits and must stay within 0 to 3.
    auto choice = [](bool ecw, int ext, int angle, bool blend) {
        return std::string(1, static_cast<char>((ecw ? 1 : 0) | ext << 1 | angle << 3 | (blend ? 0x20 : 0)));
    };
    Write("image_link", "tiff-rgb-tiled", choice(true, 0, 1, false),
          GdalImage("GTiff", "f.tif", 40, 30, 3, {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"}, 1));
    Write("image_link", "tiff-grey-sid", choice(false, 0, 2, true), GdalImage("GTiff", "f.tif", 70, 20, 1, {}));
    Write("image_link", "tiff-two-bands", choice(false, 0, 0, false), GdalImage("GTiff", "f.tif", 9, 7, 2, {}));
    Write("image_link", "jpeg2000", choice(true, 1, 3, false),
          GdalImage("JP2OpenJPEG", "f.jp2", 24, 16, 3, {"QUALITY=50"}));
    Write("image_link", "png", choice(false, 2, 1, false), GdalImage("PNG", "f.png", 12, 10, 3, {}));
    Write("image_link", "bmp", choice(true, 3, 0, true), GdalImage("BMP", "f.bmp", 12, 10, 1, {}));
}

// BMP files: choice bit 0 appends to the 24-bit image, else the 8-bit one.
void BmpSeeds()
{
    // Large enough for the 32-bit case, 7 * 5 * 4 = 140 bytes. The odd width matters at 24 bits,
    // where a row of 21 bytes is padded to 24 in the file.
    std::vector<BYTE> bits(7 * 5 * 4);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<BYTE>(i * 13);
    const auto path = std::filesystem::temp_directory_path() / "tvfuzz-seed-bmp.bmp";
    for (int depth : {24, 32}) {
        if (!CTvToolkit::SaveBitmapFile(path.c_str(), bits.data(), 7, 5, depth, 0))
            continue;
        std::string bytes = ReadWhole(path);
        Write("bmp_file", depth == 24 ? "ours-24" : "ours-32", std::string(1, '\x01'), bytes);
        if (depth == 24 && bytes.size() > 26) {
            // The same rows stored top-down: a negative height.
            const uint32_t h = static_cast<uint32_t>(-5);
            // A BMP keeps its height in the bytes 22 to 25, low byte first. -5 is 0xFFFFFFFB, so
            // they become FB FF FF FF, and the size test above makes sure they exist.
            for (int i = 0; i < 4; ++i)
                bytes[22 + i] = static_cast<char>(h >> (8 * i));
            Write("bmp_file", "ours-top-down", std::string(1, '\x01'), bytes);
        }
    }
    std::filesystem::remove(path);
    Write("bmp_file", "gdal-grey", std::string(1, '\x00'), GdalImage("BMP", "f.bmp", 9, 6, 1, {}));
    Write("bmp_file", "gdal-rgb", std::string(1, '\x01'), GdalImage("BMP", "f.bmp", 9, 6, 3, {}));
}

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder> [<reproducer folder>]\n");
        return 2;
    }
    // Has to be set before the first generator runs, since each of them writes below this folder.
    g_root = argv[1];
    if (argc == 3)
        g_repro = argv[2];
    RTreeSeeds();
    GeometrySeeds();
    XmlSeeds();
    ByteSeeds();
    QitSeeds();
    SqlSeeds();
    DictionarySeeds();
    TextImportSeeds();
    ImageFileSeeds();
    BlockCodecSeeds();
    ValueTextSeeds();
    ImageLinkSeeds();
    BmpSeeds();
    // The data source files: the target writes its own template, so seeds
    // are edit lists (odd first byte) and one small whole file (even).
    Write("sqlite_file", "edits", "", std::string("\x01\x03\x02\x01\x01\x08\xff\xff\xff\xff\xff\xff\xff\x7f", 14).data(), 14);
    // First byte 3, the raster template, then one edit at table 0, column 0, row 0 of kind 4 with
    // a length of zero.
    Write("sqlite_file", "rasters", "", std::string("\x03\x00\x00\x00\x04\x00", 6).data(), 6);
    // One edit of kind 1 at table 5, column 1, row 0. Read as a little-endian double, its eight
    // bytes are positive infinity.
    Write("sqlite_file", "real", "", std::string("\x01\x05\x01\x00\x01\x08\x00\x00\x00\x00\x00\x00\xf0\x7f", 14).data(), 14);
    // A stored event description of an unknown kind whose measure field is
    // a blob.
    {
        // The condition 1 holds for every row, so the lookup takes the first one it meets. The
        // list is 1 + 13 + 8 = 22 bytes long, and the blob needs its explicit length because of
        // the zero byte inside.
        const std::string events =
            EditBytes({{"TvEventTables", "EventType", "1", 0, 7, 0},
                       {"TvEventTables", "FromMeasureField", "1", 3, 0, 0, std::string("\xff\x00M", 3)}},
                      false, true);
        Write("sqlite_file", "events", "", events.data(), events.size());
    }
    Reproducers();
    return 0;
}
