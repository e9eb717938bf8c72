/*
 * Supports tests of a spreadsheet export from both ends. On the way in, RecordingSink replaces the
 * sink factory, and the sink of each connection logs its statements in the recorder and may refuse
 * them or pass them on to a real workbook sink. On the way out, the readers give back worksheets
 * through GDAL, zip parts unpacked, or zip entries byte for byte as they lie in the archive. The
 * rest lays out what an export meets on disk: a sample workbook, and old files with set modes,
 * owners and access control lists, which ExpectReplacedFilesGiveNoOneMore builds, has replaced and
 * then checks.
 */
#include "TvTestWorkbook.h"

#include "TvTestImgFile.h"
#include "afx/DatabaseZip.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tvtest {

namespace {

// Make is a static member used as a plain factory function, without an object of its own, so it
// finds the recorder here. There is one slot, so only one recorder can be alive at a time.
RecordingSink* g_recorder = nullptr;

}  // namespace

// The sink handed to the export. It writes into its owner's connection list, so the RecordingSink
// must outlive every sink it made.
class RecordingSinkImpl : public tv::DatabaseSink {
public:
    RecordingSinkImpl(RecordingSink& owner, size_t index, std::unique_ptr<tv::DatabaseSink> inner)
        : m_owner(owner), m_index(index), m_inner(std::move(inner))
    {
    }
    BOOL Execute(const CString& strSQL) override
    {
        // Looked up by index at each call, because a later connection can make the vector move its
        // elements and a kept pointer would dangle.
        RecordingSink::Connection& c = m_owner.m_connections[m_index];
        c.statements.push_back(strSQL);
        // The statement is logged before it is refused, so the size is its number counted from 1.
        // With m_failStatement 2 the first passes, the second is logged but does not reach the
        // inner sink, and the third passes again. The default 0 matches nothing, as the size is at
        // least 1 here.
        if (m_owner.m_failStatement == static_cast<int>(c.statements.size()))
            return FALSE;
        return m_inner ? m_inner->Execute(strSQL) : TRUE;
    }
    BOOL Commit() override
    {
        if (m_owner.m_failCommit)
            return FALSE;
        // committed is set only once the inner sink has accepted too, so a test can read it as the
        // outcome of the whole commit.
        if (m_inner && !m_inner->Commit())
            return FALSE;
        m_owner.m_connections[m_index].committed = true;
        return TRUE;
    }
    // A refusal acted out here sets no text of its own; the answer is the inner sink's last error,
    // or empty without an inner sink.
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
    // A null sink stands for an open that failed. It leaves no trace in m_connections, so a test
    // sees no connection for it.
    if (!r || r->m_failOpen)
        return nullptr;
    std::unique_ptr<tv::DatabaseSink> inner;
    // The real sink is made before the connection is recorded, so a workbook that cannot be made
    // leaves no connection behind either.
    if (r->m_write) {
        inner = tv::MakeWorkbookSink(strDataFile);
        if (!inner)
            return nullptr;
    }
    Connection c;
    c.driver = strDriver;
    c.dataFile = strDataFile;
    r->m_connections.push_back(c);
    // The new connection is the last one, so its index is the size less one.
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
    // The folder is made under /tmp with a unique name, so tests running at the same time do not
    // overwrite each other's copy.
    if (!mkdtemp(dir))
        return sheets;
    const std::filesystem::path copy = std::filesystem::path(dir) / "read.xlsx";
    std::error_code ec;
    std::filesystem::copy_file(path, copy, ec);
    if (!ec) {
        GDALAllRegister();
        // Keeps GDAL from printing errors for a file that is no workbook, which is an ordinary
        // answer here. Each push needs the pop at the end of this block.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // Naming the one driver keeps GDAL from opening the file as some other format and passing
        // it off as a workbook.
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
                // GDAL takes the forced header row out of the features, so it is put back as row 0
                // from the field names. A sheet with two columns and three data rows gives four
                // rows here.
                sheet.rows.push_back(header);
                layer->ResetReading();
                while (OGRFeature* f = layer->GetNextFeature()) {
                    std::vector<std::string> row;
                    // A cell that is missing and a cell with an empty text both come back as "",
                    // which also keeps each row as long as the header.
                    for (int k = 0; k < f->GetFieldCount(); ++k)
                        row.push_back(f->IsFieldSetAndNotNull(k) ? f->GetFieldAsString(k) : "");
                    sheet.rows.push_back(row);
                    OGRFeature::DestroyFeature(f);
                }
                sheets.push_back(sheet);
            }
            GDALClose(ds);
        }
        // Null removes the thread's setting, so that later opens on this thread get the usual
        // behaviour.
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
    // A stream that did not open is at its end at once, so the result is the empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteZip(const std::string& path, const std::vector<ZipPart>& parts)
{
    void* zip = CPLCreateZip(path.c_str(), nullptr);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipPart& p : parts) {
        char* options[] = {const_cast<char*>(p.bStored ? "COMPRESSED=NO" : "COMPRESSED=YES"), nullptr};
        // After the first failure ok stays false and the && skips the remaining entries.
        ok = ok && CPLCreateFileInZip(zip, p.name.c_str(), options) == CE_None &&
             CPLWriteFileInZip(zip, p.bytes.data(), static_cast<int>(p.bytes.size())) == CE_None &&
             CPLCloseFileInZip(zip) == CE_None;
    }
    // CPLCloseZip comes first in the expression so that it runs even when an entry failed; with ok
    // in front, the archive would stay open.
    return CPLCloseZip(zip) == CE_None && ok;
}

std::map<std::string, std::string> ReadZip(const std::string& path)
{
    std::map<std::string, std::string> parts;
    // The braces mark where the archive's path ends and the entry's begins, so GDAL does not need
    // a .zip extension to tell them apart.
    const std::string root = "/vsizip/{" + path + "}";
    char** names = VSIReadDirRecursive(root.c_str());
    for (char** n = names; n && *n; ++n) {
        const std::string name = *n;
        VSIStatBufL st;
        // Folders are listed as names too but have no bytes, so they are left out of the map.
        if (VSIStatL((root + "/" + name).c_str(), &st) != 0 || VSI_ISDIR(st.st_mode))
            continue;
        VSILFILE* f = VSIFOpenL((root + "/" + name).c_str(), "rb");
        if (!f)
            return {};
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        // An empty entry is kept with an empty string and nothing is read for it. A short read
        // makes the whole result empty, so that a damaged archive cannot pass for one with fewer
        // parts.
        const size_t got = bytes.empty() ? 0 : VSIFReadL(&bytes[0], 1, bytes.size(), f);
        VSIFCloseL(f);
        if (got != bytes.size())
            return {};
        parts[name] = bytes;
    }
    CSLDestroy(names);
    return parts;
}

std::map<std::string, std::string> RawEntries(const std::string& path)
{
    std::map<std::string, std::string> raw;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    tv::zip::Directory dir;
    std::string why;
    // The file is closed below whichever of these tests fails; fstat gives the size that the
    // directory reader needs.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && tv::zip::ReadDirectory(fd, static_cast<uint64_t>(st.st_size), dir, why)) {
        for (const tv::zip::Entry& e : dir.entries) {
            // The span runs from the local header to the end of the entry: localAt 100 and endAt
            // 180 give 80 bytes.
            std::string bytes(static_cast<size_t>(e.endAt - e.localAt), '\0');
            // One unreadable entry empties the map, so the caller gets all entries or none.
            if (!tv::zip::ReadAt(fd, e.localAt, &bytes[0], bytes.size())) {
                raw.clear();
                break;
            }
            raw[e.name] = bytes;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return raw;
}

// These are zip entry names and must stay spelled as in UserWorkbookParts.
const char* const kUserWorkbookLists[4] = {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                           "docProps/app.xml"};

// The parts refer to each other by name, id and index, so a change in one usually needs its match
// in others: a worksheet, for instance, stands in the content types, the workbook, its
// relationships and the titles in docProps/app.xml.
std::vector<ZipPart> UserWorkbookParts()
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::string ct = "application/vnd.openxmlformats-officedocument.";
    std::vector<ZipPart> parts;
    // The xml parts that need a type of their own are listed by name; the binary part gets its
    // type from the "bin" default.
    parts.push_back({"[Content_Types].xml",
                     head + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                            "<Default Extension=\"bin\" ContentType=\"application/octet-stream\"/>"
                            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + ct + "spreadsheetml.sheet.main+xml\"/>"
                            "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + ct + "spreadsheetml.worksheet+xml\"/>"
                            "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"" + ct + "spreadsheetml.worksheet+xml\"/>"
                            "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + ct + "spreadsheetml.styles+xml\"/>"
                            "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + ct + "spreadsheetml.sharedStrings+xml\"/>"
                            "<Override PartName=\"/docProps/app.xml\" ContentType=\"" + ct + "extended-properties+xml\"/>"
                            "</Types>"});
    parts.push_back({"_rels/.rels", head + "<Relationships xmlns=\"" + pkg + "\">"
                                           "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                                           "<Relationship Id=\"rId2\" Type=\"" + rel + "/extended-properties\" Target=\"docProps/app.xml\"/>"
                                           "</Relationships>"});
    // The heading vector has size 4 because each of the two headings takes a name and a count. The
    // counts, 2 worksheets and 1 named range, add up to the 3 titles that follow.
    parts.push_back({"docProps/app.xml",
                     head + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
                            "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
                            "<Application>Microsoft Excel</Application><HeadingPairs><vt:vector size=\"4\" baseType=\"variant\">"
                            "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>2</vt:i4></vt:variant>"
                            "<vt:variant><vt:lpstr>Named Ranges</vt:lpstr></vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant>"
                            "</vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"3\" baseType=\"lpstr\">"
                            "<vt:lpstr>Own</vt:lpstr><vt:lpstr>Second</vt:lpstr><vt:lpstr>Total</vt:lpstr></vt:vector>"
                            "</TitlesOfParts></Properties>"});
    // The sheetId of "Second" is 4 while its position is 2 and its relationship rId2, so code that
    // takes one for another shows up. activeTab counts from 0, so 1 selects "Second".
    parts.push_back({"xl/workbook.xml",
                     head + "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel + "\"><bookViews><workbookView activeTab=\"1\"/>"
                            "</bookViews><sheets><sheet name=\"Own\" sheetId=\"1\" r:id=\"rId1\"/>"
                            "<sheet name=\"Second\" sheetId=\"4\" r:id=\"rId2\"/></sheets>"
                            "<definedNames><definedName name=\"Total\">Own!$D$1</definedName></definedNames>"
                            "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>"});
    // Worksheets share the rId numbering with styles and shared strings: rId3 and rId4 are taken,
    // and a new worksheet cannot just use the next number after the sheets.
    parts.push_back({"xl/_rels/workbook.xml.rels",
                     head + "<Relationships xmlns=\"" + pkg + "\">"
                            "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                            "<Relationship Id=\"rId2\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
                            "<Relationship Id=\"rId3\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>"
                            "<Relationship Id=\"rId4\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                            "</Relationships>"});
    // Cells with t="s" hold an index into the shared strings, so A1 is "Name" and A2 is the second
    // string. s="1" is an index into cellXfs, counted from 0. D1 has a formula and no value;
    // computed, it would be 1000 + 1000 = 2000.
    parts.push_back({"xl/worksheets/sheet1.xml",
                     head + "<worksheet xmlns=\"" + main + "\" xmlns:r=\"" + rel + "\"><dimension ref=\"A1:D2\"/>"
                            "<cols><col min=\"1\" max=\"1\" width=\"30\" customWidth=\"1\"/></cols><sheetData>"
                            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" s=\"1\"><v>1000</v></c>"
                            "<c r=\"D1\"><f>SUM(C1:C2)</f></c></row>"
                            "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"C2\" s=\"1\"><v>1000</v></c></row>"
                            "</sheetData></worksheet>"});
    parts.push_back({"xl/worksheets/sheet2.xml",
                     head + "<worksheet xmlns=\"" + main + "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row>"
                            "</sheetData></worksheet>"});
    // Cell format 1 joins number format 164 with font 1, the bold one, so 1000 is shown as
    // 1,000.00 in bold. Formats are found by position, so an entry put in front of these would
    // restyle the cells of "Own".
    parts.push_back({"xl/styles.xml",
                     head + "<styleSheet xmlns=\"" + main + "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" "
                            "formatCode=\"#,##0.00\"/></numFmts><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/>"
                            "</font><font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills count=\"2\"><fill>"
                            "<patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
                            "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                            "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                            "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                            "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
                            "applyFont=\"1\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
                            "builtinId=\"0\"/></cellStyles></styleSheet>"});
    // The u8 prefix keeps the text in UTF-8, as the declared encoding says, whatever character set
    // the compiler uses for plain literals.
    parts.push_back({"xl/sharedStrings.xml",
                     head + "<sst xmlns=\"" + main + "\" count=\"2\" uniqueCount=\"2\"><si><t>Name</t></si><si><t>" +
                         u8"北京" + "</t></si></sst>"});
    // The length is given because the bytes begin with a NUL; 22 counts the 21 written bytes and
    // the literal's closing NUL. They contain the signature of a zip local header and are stored
    // uncompressed, so a reader that searches for signatures instead of following the directory
    // finds a false entry here.
    ZipPart bin{"xl/printerSettings/printerSettings1.bin", std::string("\0\x01\x02PK\x03\x04 not an entry\xff", 22),
                true};
    parts.push_back(bin);
    return parts;
}

std::string AclValue(const std::vector<AclEntry>& entries)
{
    // The attribute starts with a four-byte version, 2, low byte first. The length is needed
    // because the literal contains NULs.
    std::string v("\x02\0\0\0", 4);
    for (const AclEntry& e : entries) {
        // Each entry takes 8 bytes, low byte first: tag 2, permissions 6 and id 4321 (0x10E1)
        // become 02 00 06 00 E1 10 00 00. A list of five entries is thus 4 + 5 * 8 = 44 bytes.
        for (int i = 0; i < 2; ++i)
            v += static_cast<char>((e.tag >> (8 * i)) & 0xFF);
        for (int i = 0; i < 2; ++i)
            v += static_cast<char>((e.perm >> (8 * i)) & 0xFF);
        for (int i = 0; i < 4; ++i)
            v += static_cast<char>((e.id >> (8 * i)) & 0xFF);
    }
    return v;
}

std::string GetAcl(const std::string& path)
{
    char buf[4096];
    // A file without a list, an error and a list larger than the buffer all end as the empty
    // string.
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool SetAcl(const std::string& path, const std::string& value)
{
    return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

std::vector<ReplacedFileCase> ReplacedFileCases()
{
    const uid_t nobody = 65534;
    // user::rw-, user:nobody:rw-, group::---, mask::rw-, other::---
    const std::vector<AclEntry> named = {{1, 6, 0xFFFFFFFF}, {2, 6, nobody}, {4, 0, 0xFFFFFFFF}, {0x10, 6, 0xFFFFFFFF},
                                         {0x20, 0, 0xFFFFFFFF}};
    // user::rw-, user:4321:rw-, group::r--, mask::rw-, other::r--
    const std::vector<AclEntry> planted = {{1, 6, 0xFFFFFFFF}, {2, 6, 4321}, {4, 4, 0xFFFFFFFF}, {0x10, 6, 0xFFFFFFFF},
                                           {0x20, 4, 0xFFFFFFFF}};
    // The three planted files expect their old mode without set-ID bits and without write for
    // group and others: 04666 gives 0644, 06777 gives 0755, 0664 gives 0644. In the last case the
    // group bits of 0660 are the list's mask, not the owning group's rights, which are none; the
    // same mode without the list would let that group read and write, so the list must be kept.
    // Entries without a user or group id carry 0xFFFFFFFF.
    return {
        {"another user's set-user-ID file planted in a sticky folder anyone may write", true, 01777, 04666, nobody,
         nobody, {}, 0644, false, false},
        {"another user's set-ID file of every permission planted there", true, 01777, 06777, nobody, nobody, {}, 0755,
         false, false},
        {"another user's file with a list planted there", true, 01777, 0664, nobody, nobody, planted, 0644, false,
         false},
        {"another user's set-ID file in a folder only root writes", true, 0755, 06750, 4321, 4322, {}, 0750, true,
         false},
        {"a list naming a user where the owning group may do nothing", false, 0700, 0660, 0, 0, named, 0660, true,
         true},
    };
}

void ExpectReplacedFilesGiveNoOneMore(const std::function<void(const std::string&)>& make,
                                      const std::function<int(const std::string&)>& run)
{
    ScratchDir dir;
    const std::string room = dir.Path("room"), path = room + "/out.file";
    ASSERT_EQ(0, ::chmod(dir.Path("").c_str(), 0755));
    for (const ReplacedFileCase& c : ReplacedFileCases()) {
        SCOPED_TRACE(c.what);
        if (c.bRoot && ::geteuid() != 0) {
            std::printf("skipped, needs root: %s\n", c.what);
            continue;
        }
        std::error_code ec;
        // Each case starts from an empty folder, so no file, owner or mode of the case before it
        // is left.
        std::filesystem::remove_all(room, ec);
        ASSERT_EQ(0, ::mkdir(room.c_str(), 0700));
        // Set apart from mkdir, since the umask would cut the write bits for group and others.
        ASSERT_EQ(0, ::chmod(room.c_str(), c.nFolderMode));
        make(path);
        // The order matters: a change of owner can clear set-ID bits, so the mode comes after it,
        // and on a file with a list chmod changes the mask, so the list comes last.
        if (c.bRoot) {
            ASSERT_EQ(0, ::chown(path.c_str(), c.nUid, c.nGid));
        }
        ASSERT_EQ(0, ::chmod(path.c_str(), c.nMode));
        std::string acl;
        if (!c.acl.empty()) {
            if (!SetAcl(path, AclValue(c.acl))) {
                std::printf("skipped, the file system keeps no access control list: %s\n", c.what);
                continue;
            }
            // Compared later in the form the file system answers, not the form that was written.
            // The check also makes sure that the list really took hold.
            acl = GetAcl(path);
            ASSERT_FALSE(acl.empty());
        }
        struct stat before {};
        ASSERT_EQ(0, ::stat(path.c_str(), &before));
        // A failed ASSERT leaves the whole function, so the remaining cases do not run after it.
        ASSERT_EQ(1, run(path));
        struct stat after {};
        ASSERT_EQ(0, ::stat(path.c_str(), &after));
        EXPECT_EQ(c.nExpectedMode, after.st_mode & 07777) << std::oct << (after.st_mode & 07777);
        // Checked apart from the table, so that a wrong expected mode in a case cannot let a
        // set-ID or sticky bit through.
        EXPECT_EQ(0u, after.st_mode & (S_ISUID | S_ISGID | S_ISVTX));
        if (c.bOwnerKept) {
            EXPECT_EQ(before.st_uid, after.st_uid);
            EXPECT_EQ(before.st_gid, after.st_gid);
        } else {
            EXPECT_EQ(::geteuid(), after.st_uid);
            // Confirms that the case changed something: if the planted owner were the process's
            // own user, the check above would prove nothing.
            EXPECT_NE(c.nUid, after.st_uid);
        }
        const std::string now = GetAcl(path);
        // Where no list is to be kept, the new file must have none at all, not merely a different
        // one.
        EXPECT_TRUE(c.bAclKept ? now == acl : now.empty()) << now.size() << " bytes of a list";
    }
}

std::string PythonWithOpenpyxl()
{
    // The system's Python is tried before the one on the PATH. The shell's exit status is 0 only
    // when the import works, so a Python without the module is passed over like one that is not
    // there.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string command = std::string(python) + " -c 'import openpyxl' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            return python;
    }
    return std::string();
}

}  // namespace tvtest
