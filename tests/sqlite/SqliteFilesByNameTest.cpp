// Files the reference engine makes or writes at a name its caller gives (a
// data source's create and read-write open, the text export of a
// recordset), in a sticky folder that others may write (as /tmp), as root:
// another user's symbolic link there is followed only where the system would
// follow it with fs.protected_symlinks set, whatever the system's setting,
// so that nothing behind such a link changes and nothing is made where it
// points; a regular file that user planted at the name is replaced by
// root's own, never written in place. Refusals say why.
#include "afx/DataSourceFiles.h"
#include "datamodel/TvQueryDef.h"
#include "engines/sqlite/tvsqlite.h"
#include "support/TvTestEngine.h"
#include "support/TvTestImgFile.h"
#include "support/TvTestSupport.h"
#include "vector/DatasetVector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

const uid_t kThem = 4321;

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

size_t EntriesIn(const std::string& folder)
{
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

// The places of a case: a sticky folder anyone may write, owned by root;
// a folder of the other user's with a data source file of theirs; a file of
// root's elsewhere.
struct Places {
    tvtest::ScratchDir dir;
    std::string shared, theirs, theirFile, roots;
    bool Make()
    {
        if (::chmod(dir.Path("").c_str(), 0755) != 0)
            return false;
        shared = dir.Path("shared");
        theirs = dir.Path("theirs");
        theirFile = theirs + "/data.tvdb";
        roots = dir.Path("root.tvdb");
        if (!tvtest::MakeSharedFolders(shared, 0, theirs, kThem))
            return false;
        {
            CTvSqliteDataSource src;
            if (!src.Create(theirFile.c_str(), 0, CString()))
                return false;
            src.Close();
        }
        Write(roots, "root's own bytes");
        return ::chown(theirFile.c_str(), kThem, kThem) == 0 && ::chmod(theirFile.c_str(), 0666) == 0;
    }
    // Another user's link in the shared folder.
    bool Link(const std::string& name, const std::string& target) const
    {
        const std::string link = shared + "/" + name;
        return ::symlink(target.c_str(), link.c_str()) == 0 && ::lchown(link.c_str(), kThem, kThem) == 0;
    }
};

struct LinkCase {
    const char* what;
    const char* pszLink;    // in the shared folder
    std::string target;     // of the link, under the case's folder
    std::string name;       // the name given, in the shared folder
};

// The other user's links: to nothing (in their folder), to root's file, to
// their folder.
std::vector<LinkCase> LinkCases(const Places& p, const char* pszFile)
{
    return {
        {"a link to nothing", pszFile, p.theirs + "/made-there", pszFile},
        {"a link to root's file", pszFile, p.roots, pszFile},
        {"a link to their folder", "d", p.theirs, std::string("d/") + pszFile},
    };
}

}  // namespace

// A data source's create and read-write open through another user's link in
// a shared folder are refused, with the reason logged: nothing is made where
// the link points, and no file behind it changes. The process's own link
// there is followed.
TEST(SqliteFilesByName, ADataSourceFollowsALinkInASharedFolderOnlyWhereTheSystemWould)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's links";
    for (const bool bCreate : {true, false}) {
        SCOPED_TRACE(bCreate ? "create" : "read-write open");
        for (size_t i = 0; i < 3; ++i) {
            Places p;
            ASSERT_TRUE(p.Make());
            const LinkCase c = LinkCases(p, "data.tvdb")[i];
            SCOPED_TRACE(c.what);
            if (!bCreate && i == 0)
                continue;  // an open of a link to nothing finds nothing
            ASSERT_TRUE(p.Link(c.pszLink, c.target));
            const std::string theirBytes = Bytes(p.theirFile), rootBytes = Bytes(p.roots);
            tvtest::LogCapture log;
            CTvSqliteDataSource src;
            // (A create through their folder names a file that is not
            // there.)
            const std::string name = p.shared + "/" + (bCreate && i == 2 ? std::string("d/made-there") : c.name);
            EXPECT_FALSE(bCreate ? src.Create(name.c_str(), 0, CString()) : src.Open(name.c_str(), 0UL, CString()));
            // (A create refuses a name where a file lies before it looks at
            // the link.)
            if (!(bCreate && i == 1)) {
                EXPECT_NE(std::string::npos, log.Texts().find("a symbolic link of another user")) << log.Texts();
            }
            EXPECT_TRUE(Bytes(p.theirFile) == theirBytes) << "their data source changed";
            EXPECT_EQ(rootBytes, Bytes(p.roots));
            EXPECT_FALSE(std::filesystem::exists(p.theirs + "/made-there"));
            EXPECT_EQ(1u, EntriesIn(p.theirs));
            EXPECT_EQ(1u, EntriesIn(p.shared));
            struct stat st;
            ASSERT_EQ(0, ::stat(p.theirFile.c_str(), &st));
            EXPECT_EQ(kThem, st.st_uid);
        }
    }
    // The process's own link to that folder is followed, as the system
    // would follow it.
    Places p;
    ASSERT_TRUE(p.Make());
    const std::string link = p.shared + "/mine";
    ASSERT_EQ(0, ::symlink(p.theirs.c_str(), link.c_str()));
    CTvSqliteDataSource own;
    EXPECT_TRUE(own.Create((link + "/root-made.tvdb").c_str(), 0, CString()));
    own.Close();
    EXPECT_TRUE(std::filesystem::exists(p.theirs + "/root-made.tvdb"));
    CTvSqliteDataSource opened;
    EXPECT_TRUE(opened.Open((link + "/data.tvdb").c_str(), 0UL, CString()));
    opened.Close();
}

namespace {

// The text export of the engine's table "Attributes" into the file; the
// answer.
int ExportText(tvtest::TestEngine& engine, const std::string& file)
{
    CTvRecordset* rs = engine.table->Query(CTvQueryDef());
    if (!rs)
        return -1;
    CString name(file.c_str());
    CRect2D rc;
    double count = 0;
    const int answer = rs->Export2Txt(name, ExportTextV1, rc, count, 0, 0, ",");
    engine.table->ReleaseRecordset(rs);
    return answer;
}

}  // namespace

// The text export of a recordset at a name in a shared folder: another
// user's link there (to nothing, to root's file, to their folder) is not
// followed, the export answers 0 and logs why, and nothing behind the link
// changes or is made; a regular file that user planted at the name is
// replaced by root's own (theirs keeps its bytes and no other name), which
// no one else may write.
TEST(SqliteFilesByName, ATextExportFollowsNoLinkOfAnotherUserAndReplacesAPlantedFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's links";
    tvtest::TestEngine engine;
    for (size_t i = 0; i < 3; ++i) {
        Places p;
        ASSERT_TRUE(p.Make());
        const LinkCase c = LinkCases(p, "out.txt")[i];
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(p.Link(c.pszLink, c.target));
        const std::string theirBytes = Bytes(p.theirFile), rootBytes = Bytes(p.roots);
        tvtest::LogCapture log;
        const std::string name = p.shared + "/" + c.name;
        EXPECT_EQ(0, ExportText(engine, name));
        EXPECT_NE(std::string::npos, log.Texts(31337).find("a symbolic link of another user")) << log.Texts();
        EXPECT_TRUE(Bytes(p.theirFile) == theirBytes);
        EXPECT_EQ(rootBytes, Bytes(p.roots));
        EXPECT_FALSE(std::filesystem::exists(p.theirs + "/made-there"));
        EXPECT_FALSE(std::filesystem::exists(p.theirs + "/out.txt"));
        EXPECT_EQ(1u, EntriesIn(p.shared));
    }
    // A regular file another user planted at the name.
    Places p;
    ASSERT_TRUE(p.Make());
    const std::string name = p.shared + "/out.txt";
    Write(name, "theirs");
    ASSERT_EQ(0, ::chown(name.c_str(), kThem, kThem));
    ASSERT_EQ(0, ::chmod(name.c_str(), 0666));
    const int planted = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(planted, 0);
    EXPECT_EQ(1, ExportText(engine, name));
    struct stat st, old;
    ASSERT_EQ(0, ::lstat(name.c_str(), &st));
    ASSERT_EQ(0, ::fstat(planted, &old));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH)) << std::oct << st.st_mode;
    EXPECT_NE(old.st_ino, st.st_ino) << "the planted file was written in place";
    EXPECT_EQ(0u, old.st_nlink);
    char buf[16] = {};
    EXPECT_EQ(6, ::pread(planted, buf, sizeof buf, 0));
    EXPECT_EQ(std::string("theirs"), std::string(buf, 6));
    ::close(planted);
    EXPECT_EQ(0u, Bytes(name).rfind("TvText ", 0));
}
