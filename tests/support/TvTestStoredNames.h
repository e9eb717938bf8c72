// Field names as a stored file can hold them, for tests of the texts the
// library hands to engines (filters, field lists, group-by texts): every
// such name must stay one name there.
//
//   - five double-byte names whose trail byte is an SQL character ({, `, \,
//     |, @); the name rules accept them, so they are made through the API;
//   - a name that reads as an SQL condition, "K\xFF OR 1=1 OR K", which only
//     another program can store. Its dataset also gets the fields "K\xFF"
//     and "K", so that the name pasted unquoted is a condition that every
//     record meets (a fault that shows as wrong records, not as a failed
//     query).
//
// A FileEngine keeps its data source in a file of its own, so that names
// planted with raw SQL are read when it reopens.
#pragma once

#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <memory>
#include <vector>

namespace tvtest {

struct StoredName {
    const char* what;  // for traces (ASCII)
    CString name;
    bool bPlanted;     // stored past the name rules (raw SQL and a reopen)
};

std::vector<StoredName> StoredNames();

class FileEngine {
public:
    FileEngine();
    ~FileEngine();
    FileEngine(const FileEngine&) = delete;
    FileEngine& operator=(const FileEngine&) = delete;

    CTvSqliteDataSource* Source() const { return m_source.get(); }
    CTvSqliteDataSource* operator->() const { return m_source.get(); }
    // The dataset of that name as a vector dataset (null when none).
    CDatasetVector* Dataset(const char* pszName) const;
    // Closes and opens the file again; every dataset pointer taken before
    // is gone. False (with a test failure) when it does not open.
    bool Reopen(bool bReadOnly = false);

    // Makes a user field of type nType named as the case says: through the
    // API, or for a planted name under a stand-in name that PlantNames
    // renames in the file (with the two parts of the crafted name beside
    // it). Answers the name to write values under until then. Call
    // PlantNames, then Reopen, before the names are used.
    CString AddNamedField(CDatasetVector* pDataset, const StoredName& name, short nType, long lSize);
    // Renames the stand-in fields of every AddNamedField in the file; false
    // when the SQL fails.
    bool PlantNames();

private:
    struct Planting {
        CString strDataset;
        CString strStandIn;
        CString strName;
    };
    TempFolderScope m_folder;
    std::unique_ptr<CTvSqliteDataSource> m_source;
    std::vector<Planting> m_plantings;
};

}  // namespace tvtest
