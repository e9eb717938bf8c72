// Metadata import: a metadata file and a template taken from the input,
// merged and stored by the reference engine, whose store may be told to fail
// after some elements. A refused import must leave what the owner had stored
// before exactly as it was.
#include "FuzzSupport.h"

#include "datamodel/TvMetadata.h"
#include "engines/sqlite/TvSqliteInternal.h"
#include "engines/sqlite/tvsqlite.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string TempFile()
{
    char name[] = "/tmp/tvfuzz-meta-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    return name;
}

void Write(const std::string& path, const std::string& text)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// The temporary folder of the run: the copies of converted templates that
// the import leaves there go with it, so that a long run does not fill /tmp.
std::string TempFolder()
{
    char name[] = "/tmp/tvfuzz-meta-tmp-XXXXXX";
    const char* made = mkdtemp(name);
    if (made)
        setenv("TMPDIR", made, 1);
    return made ? made : "";
}

struct Store {
    std::string folder = TempFolder();
    std::unique_ptr<CTvSqliteDataSource> src = std::make_unique<CTvSqliteDataSource>();
    CTvMetadata* meta = nullptr;
    std::string file = TempFile();
    std::string tmpl = TempFile();
    Store()
    {
        src->Create(":memory:", 0, CString());
        meta = src->GetMetadata();
    }
    ~Store()
    {
        std::remove(file.c_str());
        std::remove(tmpl.c_str());
        Clean();
        if (!folder.empty())
            std::filesystem::remove(folder);
    }
    // Empties the temporary folder.
    void Clean()
    {
        std::error_code ec;
        if (!folder.empty())
            for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
                std::filesystem::remove_all(entry.path(), ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Store store;
    if (!store.meta)
        return 0;
    tvfuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const size_t nFile = in.Byte() | (static_cast<size_t>(in.Byte()) << 8);
    const std::string fileText = in.Take(nFile);
    const std::string tmplText = in.Rest();

    TV_DATASET_TILE_ID id;
    id.lDatasetID = 1;
    id.lTileID = 0;
    // What the owner holds before this import.
    CString strNone;
    Write(store.file, "<Meta><Known>1</Known></Meta>");
    CString strSeed(store.file.c_str());
    store.meta->ImportMetadata(id, strSeed, strNone, "");
    CString before;
    store.meta->GetMetadata(id, before, "");

    Write(store.file, fileText);
    Write(store.tmpl, tmplText);
    CString strFile = (mode & 1) ? CString(store.file.c_str()) : CString();
    CString strTmpl = (mode & 2) ? CString(store.tmpl.c_str()) : ((mode & 4) ? CString("NoSuchTemplate") : CString());
    // Mode bit 16: the element write after (mode >> 5) others fails.
    if (mode & 16)
        tv::sqlite::SourceInternals::FailOperation(*store.src, "WriteMetadata", 1, mode >> 5);
    const int r = store.meta->ImportMetadata(id, strFile, strTmpl, "");
    tv::sqlite::SourceInternals::ClearFailures(*store.src);
    CString after;
    store.meta->GetMetadata(id, after, (mode & 8) ? CString(store.tmpl.c_str()) : CString());
    if (!r) {
        CString again;
        store.meta->GetMetadata(id, again, "");
        tvfuzz::Check(again == before);
    }
    store.Clean();
    return 0;
}
