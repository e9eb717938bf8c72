// The workbook sink of the Excel driver: the statements' tables become
// worksheets of an Office Open XML workbook written by GDAL's XLSX driver.
//
// The sink works on a copy: a folder of its own beside the data file holds
// the workbook being written ("book.xlsx", the name GDAL's driver wants),
// made from the existing data file or new. Commit moves it over the data file
// in one rename; without a commit the folder is removed and the data file was
// never touched. The data file's folder and the sink's own folder are held
// open from the open on: the workbook is written, renamed and removed in
// them, whatever the data file's name reaches by then.
//
// GDAL's driver does not tell when its writes fail (a full file system, a
// file size limit): it closes a workbook cut short as if it were whole. So
// Commit takes nothing on trust: the workbook written is flushed to the
// disk and read back, and only one that holds every worksheet with every
// row (those of the data file and those the statements made) goes in place
// of the data file, with the data file's permissions, owner and group.
#include "afx/Database.h"
#include "afx/DataSourceFiles.h"
#include "afx/DatabaseStatement.h"
#include "afx/TextUtf8.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tv {

namespace {

// GDAL's messages stay quiet while the sink works; failures show in results.
class QuietGdal {
public:
    QuietGdal()
    {
        static std::once_flag once;
        std::call_once(once, [] { GDALAllRegister(); });
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietGdal() { CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
};

// Copies a file with its permissions, writing through the checked open
// (afx/DataSourceFiles.h); false when either cannot be opened or the copy is
// not whole.
bool CopyChecked(const std::string& strFrom, const std::string& strTo)
{
    const int in = OpenFileChecked(strFrom, O_RDONLY);
    if (in < 0)
        return false;
    struct stat st;
    const int out = ::fstat(in, &st) == 0 ? OpenFileChecked(strTo, O_WRONLY | O_CREAT | O_TRUNC) : -1;
    bool ok = out >= 0 && ::fchmod(out, st.st_mode & 07777) == 0;
    std::vector<char> buf(1 << 16);
    while (ok) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += ok ? w : 0;
        }
    }
    ::close(in);
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    return ok;
}

// Reads n bytes at the offset; false when the file holds fewer there.
bool ReadAt(int fd, uint64_t offset, unsigned char* p, size_t n)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

uint64_t Le(const unsigned char* p, int nBytes)
{
    uint64_t v = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Whether the zip archive of nSize bytes open as fd ends as a whole one
// does: its end record (with its comment, Zip64 records where it has them)
// closes the file, right after the central directory that it places. A
// file cut short anywhere lacks them, even where a reader would still make
// something of what is left.
bool ZipEndsWhole(int fd, uint64_t nSize)
{
    const uint64_t kEnd = 22, kLocator = 20, kZip64End = 56;
    std::vector<unsigned char> tail(static_cast<size_t>(std::min<uint64_t>(nSize, kEnd + 0xFFFF)));
    const uint64_t tailAt = nSize - tail.size();
    if (tail.size() < kEnd || !ReadAt(fd, tailAt, tail.data(), tail.size()))
        return false;
    // The end record: the last one whose comment reaches the end exactly.
    for (size_t i = tail.size() - kEnd + 1; i-- > 0;) {
        const unsigned char* e = &tail[i];
        if (Le(e, 4) != 0x06054b50 || i + kEnd + Le(e + 20, 2) != tail.size())
            continue;
        const uint64_t endAt = tailAt + i;
        uint64_t dirSize = Le(e + 12, 4), dirAt = Le(e + 16, 4), dirEnd = endAt;
        if (dirSize == 0xFFFFFFFF || dirAt == 0xFFFFFFFF || Le(e + 10, 2) == 0xFFFF) {
            // Zip64: its locator lies before the end record and places the
            // Zip64 end record, which the central directory precedes.
            unsigned char loc[kLocator], end64[kZip64End];
            if (endAt < kLocator || !ReadAt(fd, endAt - kLocator, loc, sizeof loc) || Le(loc, 4) != 0x07064b50)
                return false;
            const uint64_t end64At = Le(loc + 8, 8);
            if (!ReadAt(fd, end64At, end64, sizeof end64) || Le(end64, 4) != 0x06064b50 ||
                end64At + 12 + Le(end64 + 4, 8) != endAt - kLocator)
                return false;
            dirSize = Le(end64 + 40, 8);
            dirAt = Le(end64 + 48, 8);
            dirEnd = end64At;
        }
        unsigned char first[4];
        return dirAt + dirSize == dirEnd && dirSize > 0 && ReadAt(fd, dirAt, first, sizeof first) &&
               Le(first, 4) == 0x02014b50;
    }
    return false;
}

// A worksheet as it reads with every row a record: its name (as GDAL names
// it) and its number of rows (a header row counted).
struct SheetRows {
    std::string strName;
    GIntBig nRows;
    bool operator==(const SheetRows& o) const { return strName == o.strName && nRows == o.nRows; }
};

// The worksheets that hold rows, in order. (GDAL's reader leaves out an
// empty worksheet at the end of a workbook, not one between others.)
std::vector<SheetRows> WithRows(const std::vector<SheetRows>& sheets)
{
    std::vector<SheetRows> out;
    for (const SheetRows& s : sheets)
        if (s.nRows > 0)
            out.push_back(s);
    return out;
}

// Reads every worksheet of the workbook at the path, to its last row, into
// sheets; false when the file does not read as a workbook or GDAL reports a
// failure while reading it.
bool ReadSheetRows(const std::string& strPath, std::vector<SheetRows>& sheets)
{
    sheets.clear();
    // Every row a record, whatever the first rows hold: the count does not
    // depend on how GDAL would guess a header row.
    const char* pszOld = CPLGetThreadLocalConfigOption("OGR_XLSX_HEADERS", nullptr);
    const std::string old = pszOld ? pszOld : "";
    CPLSetThreadLocalConfigOption("OGR_XLSX_HEADERS", "DISABLE");
    CPLErrorReset();
    const char* const drivers[] = {"XLSX", nullptr};
    GDALDataset* pDataset =
        static_cast<GDALDataset*>(GDALOpenEx(strPath.c_str(), GDAL_OF_VECTOR, drivers, nullptr, nullptr));
    bool ok = pDataset != nullptr;
    for (int i = 0; ok && i < pDataset->GetLayerCount(); ++i) {
        OGRLayer* pLayer = pDataset->GetLayer(i);
        const GIntBig nRows = pLayer ? pLayer->GetFeatureCount(TRUE) : -1;
        ok = nRows >= 0;
        if (ok)
            sheets.push_back({pLayer->GetName(), nRows});
    }
    if (pDataset)
        GDALClose(pDataset);
    CPLSetThreadLocalConfigOption("OGR_XLSX_HEADERS", pszOld ? old.c_str() : nullptr);
    return ok && CPLGetLastErrorType() < CE_Failure;
}

class WorkbookSink : public DatabaseSink {
public:
    ~WorkbookSink() override
    {
        if (m_pDataset) {
            QuietGdal quiet;
            GDALClose(m_pDataset);
        }
        RemoveFolder();
    }

    bool Open(const CString& strDataFile)
    {
        // The data file's GBK name as the file system names it.
        m_target = fs::path(tv::FileSystemPath(strDataFile));
        std::error_code ec;
        // A link is followed: the workbook it names is the one written.
        if (fs::is_symlink(fs::symlink_status(m_target, ec))) {
            const fs::path resolved = fs::canonical(m_target, ec);
            if (!ec)
                m_target = resolved;
        }
        // A missing file reports an error code too; only its type counts.
        const fs::file_status status = fs::status(m_target, ec);
        const bool bExists = fs::exists(status);
        if (bExists && !fs::is_regular_file(status))
            return false;
        if (!bExists && status.type() != fs::file_type::not_found)
            return false;  // the path cannot be examined

        // A file an open data source of the program uses is not replaced.
        if (ReachesDataSourceFile(m_target.string()))
            return false;

        fs::path folder = m_target.parent_path();
        if (folder.empty())
            folder = ".";
        m_nTargetFolder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_nTargetFolder < 0)
            return false;
        // The sink's own folder, made in the data file's folder.
        std::string name;
        for (int attempt = 0; attempt < 100 && m_nWorkFolder < 0; ++attempt) {
            name = FreshName(".tvbook-", "");
            if (::mkdirat(m_nTargetFolder, name.c_str(), 0700) != 0) {
                if (errno != EEXIST)
                    return false;
                continue;
            }
            m_nWorkFolder = ::openat(m_nTargetFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (m_nWorkFolder < 0) {
                ::unlinkat(m_nTargetFolder, name.c_str(), AT_REMOVEDIR);
                return false;
            }
        }
        if (m_nWorkFolder < 0)
            return false;
        m_strWorkName = name;
        // GDAL writes the workbook by a name: one through the held folder
        // where the system names descriptors so, the folder's own name
        // otherwise.
        m_work = folder / name / "book.xlsx";
        const std::string held = "/proc/self/fd/" + std::to_string(m_nWorkFolder);
        struct stat viaHeld, own;
        if (::stat(held.c_str(), &viaHeld) == 0 && ::fstat(m_nWorkFolder, &own) == 0 &&
            viaHeld.st_dev == own.st_dev && viaHeld.st_ino == own.st_ino)
            m_work = fs::path(held) / "book.xlsx";

        QuietGdal quiet;
        if (bExists) {
            // The worksheets of the data file, to find them again in the
            // workbook written.
            if (!CopyChecked(m_target.string(), m_work.string()) || !ReadSheetRows(m_work.string(), m_sheets))
                return false;
            const char* const drivers[] = {"XLSX", nullptr};
            m_pDataset = static_cast<GDALDataset*>(
                GDALOpenEx(m_work.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr));
        } else {
            GDALDriver* pDriver = GetGDALDriverManager()->GetDriverByName("XLSX");
            if (pDriver)
                m_pDataset = pDriver->Create(m_work.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
        }
        return m_pDataset != nullptr;
    }

    BOOL Execute(const CString& strSQL) override
    {
        if (!m_pDataset)
            return Fail("the workbook is closed");
        SqlStatement st;
        if (!ReadSqlStatement(strSQL, st))
            return Fail("the statement does not read");
        QuietGdal quiet;
        return st.nKind == SqlStatement::CreateTable ? CreateTable(st) : Insert(st);
    }

    BOOL Commit() override
    {
        if (!m_pDataset)
            return Fail("the workbook is closed");
        {
            QuietGdal quiet;
            GDALClose(m_pDataset);
            m_pDataset = nullptr;
            if (CPLGetLastErrorType() >= CE_Failure)
                return Fail("the workbook cannot be written");
        }
        const int fd = ::openat(m_nWorkFolder, "book.xlsx", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return Fail("the workbook cannot be written");
        const bool bWhole = Verify(fd);
        ::close(fd);
        if (!bWhole)
            return FALSE;
        // Into the folder the data file was found in at the open, in place
        // of what lies there under its name unless that is (by now) a file
        // an open data source of the program uses.
        if (RenameInFolders(m_nWorkFolder, "book.xlsx", m_nTargetFolder, m_target.filename().string()) != 0)
            return Fail("the workbook cannot be put in place of the file");
        return TRUE;
    }

    CString LastError() const override { return m_strError; }

private:
    struct Table {
        CString strName;
        OGRLayer* pLayer;
        std::vector<bool> numbers;  // per column: a Number column
        std::string strSheet;       // the worksheet's name as GDAL names it
        GIntBig nRows = 0;          // rows inserted
    };

    // Whether the workbook written, open as fd, is whole: on the disk, a
    // regular file, and reading back with the data file's worksheets as they
    // were and the tables made with every row (below a header row of their
    // column names when they have columns and rows: GDAL writes an empty
    // worksheet for a table without rows). It then takes the permissions,
    // owner and group of the file it is to replace. The reason in
    // m_strError when it is not.
    bool Verify(int fd)
    {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fsync(fd) != 0)
            return Fail("the workbook cannot be written");
        if (!ZipEndsWhole(fd, static_cast<uint64_t>(st.st_size)))
            return Fail("the workbook was not written whole");
        std::vector<SheetRows> expected = m_sheets, found;
        for (const Table& t : m_tables)
            expected.push_back({t.strSheet, t.nRows + (t.nRows > 0 && !t.numbers.empty() ? 1 : 0)});
        {
            QuietGdal quiet;
            if (!ReadSheetRows(m_work.string(), found) || WithRows(found) != WithRows(expected))
                return Fail("the workbook was not written whole");
        }
        struct stat old;
        if (::fstatat(m_nTargetFolder, m_target.filename().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(old.st_mode) && KeepModeAndOwner(fd, old) != 0)
            return Fail("the workbook cannot take the permissions of the file");
        return true;
    }

    // A worksheet of that name, case ignored (the tables made here and those
    // of the workbook).
    bool HasSheet(const CString& strName) const
    {
        for (int i = 0; i < m_pDataset->GetLayerCount(); ++i) {
            OGRLayer* pLayer = m_pDataset->GetLayer(i);
            if (pLayer && FromUtf8(pLayer->GetName()).CompareNoCase(strName) == 0)
                return true;
        }
        return false;
    }

    BOOL CreateTable(const SqlStatement& st)
    {
        if (HasSheet(st.strTable))
            return Fail("a worksheet named \"" + st.strTable + "\" exists already");
        OGRLayer* pLayer = m_pDataset->CreateLayer(ToUtf8(st.strTable).c_str(), nullptr, wkbNone, nullptr);
        if (!pLayer)
            return Fail("the worksheet \"" + st.strTable + "\" cannot be made");
        Table table{st.strTable, pLayer, {}, pLayer->GetName(), 0};
        for (const SqlColumn& column : st.columns) {
            OGRFieldDefn field(ToUtf8(column.strName).c_str(), column.bNumber ? OFTReal : OFTString);
            if (pLayer->CreateField(&field) != OGRERR_NONE)
                return Fail("the column \"" + column.strName + "\" cannot be made");
            table.numbers.push_back(column.bNumber);
        }
        m_tables.push_back(table);
        return TRUE;
    }

    BOOL Insert(const SqlStatement& st)
    {
        Table* pTable = nullptr;
        for (Table& t : m_tables)
            if (t.strName.CompareNoCase(st.strTable) == 0)
                pTable = &t;
        if (!pTable)
            return Fail("there is no worksheet named \"" + st.strTable + "\"");
        if (st.values.size() != pTable->numbers.size())
            return Fail("a row of another number of values than the worksheet has columns");
        OGRFeature* pFeature = OGRFeature::CreateFeature(pTable->pLayer->GetLayerDefn());
        if (!pFeature)
            return Fail("the row cannot be written");
        bool ok = true;
        for (size_t i = 0; i < st.values.size() && ok; ++i) {
            const SqlValue& v = st.values[i];
            const int k = static_cast<int>(i);
            if (v.nKind == SqlValue::Empty)
                pFeature->SetFieldNull(k);
            else if (v.nKind == SqlValue::Number && pTable->numbers[i])
                pFeature->SetField(k, v.dNumber);
            else if (v.nKind == SqlValue::Text && !pTable->numbers[i])
                pFeature->SetField(k, ToUtf8(v.strText).c_str());
            else
                ok = false;  // a text for a number column or a number for a text column
        }
        if (!ok)
            Fail("a value of another kind than its column");
        else if (pTable->pLayer->CreateFeature(pFeature) != OGRERR_NONE)
            ok = Fail("the row cannot be written");
        else
            ++pTable->nRows;
        OGRFeature::DestroyFeature(pFeature);
        return ok ? TRUE : FALSE;
    }

    // Keeps the reason; FALSE.
    BOOL Fail(const CString& strWhy)
    {
        m_strError = strWhy;
        return FALSE;
    }

    // Empties the sink's own folder and removes it, through the held
    // folders.
    void RemoveFolder()
    {
        if (m_nWorkFolder >= 0) {
            const int listed = ::dup(m_nWorkFolder);
            if (DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr) {
                while (const dirent* entry = ::readdir(dir))
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                        ::unlinkat(m_nWorkFolder, entry->d_name, 0);
                ::closedir(dir);
            } else if (listed >= 0) {
                ::close(listed);
            }
            ::close(m_nWorkFolder);
            m_nWorkFolder = -1;
            ::unlinkat(m_nTargetFolder, m_strWorkName.c_str(), AT_REMOVEDIR);
        }
        if (m_nTargetFolder >= 0)
            ::close(m_nTargetFolder);
        m_nTargetFolder = -1;
    }

    fs::path m_target;             // the data file
    int m_nTargetFolder = -1;      // its folder, held
    int m_nWorkFolder = -1;        // the sink's own folder in it, held
    std::string m_strWorkName;     // that folder's name
    fs::path m_work;               // the workbook being written
    GDALDataset* m_pDataset = nullptr;
    std::vector<Table> m_tables;
    std::vector<SheetRows> m_sheets;  // the data file's worksheets
    CString m_strError;  // why the last statement or the commit failed
};

}  // namespace

std::unique_ptr<DatabaseSink> MakeWorkbookSink(const CString& strDataFile)
{
    if (strDataFile.IsEmpty())
        return nullptr;
    std::unique_ptr<WorkbookSink> sink(new WorkbookSink);
    if (!sink->Open(strDataFile))
        return nullptr;
    return sink;
}

}  // namespace tv
