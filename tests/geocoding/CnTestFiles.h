// Files for the Chinese dictionary, segmentation and address tests: a
// temporary folder removed with its fixture, and byte helpers.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace cntest {

// Owns a folder under the system's temporary path from construction to destruction. Files made
// inside it need no clean-up of their own, but must not be used after the object is gone.
class TempDir {
public:
    TempDir()
    {
        // Two random numbers in the name keep tests that run at the same time out of each other's
        // folders.
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() /
                 ("tvcn_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        // With an error code remove_all reports a failure there instead of throwing
        // filesystem_error, which must not leave a destructor. A folder that can't be removed is
        // left behind.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would remove the same folder when it is destroyed, while the other object still uses
    // it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Only builds the path; the file exists once something writes it.
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Replaces what the file held. Binary mode keeps line ends and NUL bytes exactly as given, with no
// newline translation.
inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the whole file unchanged, or an empty string when it can't be opened.
inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes from a hex text such as "B1 B1 20".
inline std::string Hex(const char* hex)
{
    std::string out;
    unsigned v = 0;
    int digits = 0;
    for (const char* p = hex; *p; ++p) {
        int d = -1;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        // Characters that are no hex digit are skipped even between the two digits of a byte, so
        // "B 1" reads like "B1".
        if (d < 0)
            continue;
        // The first digit becomes the high half: for "B1", 11 * 16 + 1 = 177. A single digit left
        // at the end adds no byte.
        v = v * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out += static_cast<char>(v);
            v = 0;
            digits = 0;
        }
    }
    return out;
}

}  // namespace cntest

// ---------------------------------------------------------------------------
// Address datasets in the reference engine.
// ---------------------------------------------------------------------------
#include "support/TvTestEngine.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"

#include <vector>

namespace cntest {

// A tabular dataset with the text field "Address" (and "Extra" when given):
// one record a text, TvIDs 1, 2, ... in order.
inline CDatasetVector* AddressDataset(tvtest::TestEngine& engine, const char* pszName,
                                      const std::vector<std::string>& addresses,
                                      const std::vector<std::string>& extras = {})
{
    CDatasetVector* ds = engine->CreateDatasetVector(pszName, CElemDatasetInfo::Tabular, 0, CRect2D(0, 100, 100, 0));
    if (!ds)
        return nullptr;
    CTvEngToolKit::CreateValidField(ds, "Address", dbText, 250, 0);
    if (!extras.empty())
        CTvEngToolKit::CreateValidField(ds, "Extra", dbText, 250, 0);
    CTvEngToolKit::CreateValidField(ds, "Number", dbLong, 4, 0);
    CTvQueryDef none;
    // A condition that is never true selects no records, so the recordset starts empty and serves
    // only to add new ones.
    none.m_strFilter = " 1 < 0 ";
    CTvRecordset* rs = ds->Query(none);
    for (size_t i = 0; i < addresses.size(); ++i) {
        rs->AddNew(nullptr, 0);
        rs->SetFieldValue("Address", COleVariant(CString(addresses[i].c_str())));
        // The extras may be fewer than the addresses; the records beyond them get no "Extra"
        // value.
        if (i < extras.size())
            rs->SetFieldValue("Extra", COleVariant(CString(extras[i].c_str())));
        // Numbers the records from 1 in step with their TvIDs, so a test can tell from the field
        // which address it has.
        rs->SetFieldValue("Number", COleVariant(static_cast<long>(i + 1)));
        rs->Update();
    }
    ds->ReleaseRecordset(rs);
    return ds;
}

// Deletes the record of a TvID.
inline bool DeleteRecord(CDatasetVector* ds, long id)
{
    CTvRecordset* rs = ds->Query(CTvQueryDef());
    // Stops at the first step that fails: no recordset, an unknown TvID or a refused delete all
    // return false.
    bool ok = rs && rs->SeekID(id) && rs->Delete();
    // The recordset goes back to its dataset whether or not the delete worked.
    if (rs)
        ds->ReleaseRecordset(rs);
    return ok;
}

// Makes the engine's next queries fail (every one until cleared).
inline void FailQueries(tvtest::TestEngine& engine, int nTimes = -1) { engine.FailOperation("Query", nTimes); }
// As with FailQueries, the default of -1 makes every opening of a dataset fail until ClearFailures
// is called.
inline void FailOpens(tvtest::TestEngine& engine, int nTimes = -1) { engine.FailOperation("OpenDataset", nTimes); }
inline void ClearFailures(tvtest::TestEngine& engine) { engine.ClearFailures(); }

}  // namespace cntest
