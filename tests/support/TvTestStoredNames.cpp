#include "support/TvTestStoredNames.h"

#include <gtest/gtest.h>

namespace tvtest {

namespace {

// Spliced bare into a condition, this reads as K\xFF, 1=1 and K joined by OR. AddNamedField makes
// both columns, so that such text would not simply fail on an unknown column.
const char* const kCrafted = "K\xFF OR 1=1 OR K";

bool HasField(CDatasetVector* pDataset, const CString& strName)
{
    CTvFieldInfo info;
    return pDataset->GetFieldInfo(strName, info, 4) != 0;
}

}  // namespace

std::vector<StoredName> StoredNames()
{
    // The sources are compiled to GBK: each literal is the name's GBK bytes.
    return {
        {"trail byte {", CString("調查"), false},
        {"trail byte `", CString("誤差"), false},
        {"trail byte \\", CString("乗坐"), false},
        {"trail byte |", CString("諀表"), false},
        {"trail byte @", CString("誁数"), false},
        {"a name that reads as a condition", CString(kCrafted), true},
    };
}

FileEngine::FileEngine() : m_source(new CTvSqliteDataSource())
{
    const CString path = CString(m_folder.Path().c_str()) + "/names.tvdb";
    if (!m_source->Create(path, 0, CString()))
        ADD_FAILURE() << "cannot make the data source " << m_folder.Path() << "/names.tvdb";
}

// The body runs before the members are destroyed, so the data source is gone while the folder
// still exists.
FileEngine::~FileEngine() { m_source.reset(); }

CDatasetVector* FileEngine::Dataset(const char* pszName) const
{
    return dynamic_cast<CDatasetVector*>(m_source->GetDataset(CString(pszName)));
}

bool FileEngine::Reopen(bool bReadOnly)
{
    const bool ok = ReopenSource(*m_source, bReadOnly);
    EXPECT_TRUE(ok) << "the data source does not open again";
    return ok;
}

CString FileEngine::AddNamedField(CDatasetVector* pDataset, const StoredName& name, short nType, long lSize)
{
    if (!name.bPlanted) {
        EXPECT_TRUE(pDataset->CreateField(name.name, nType, lSize, 0)) << name.what;
        return name.name;
    }
    CString standIn;
    standIn.Format("StandIn%d", static_cast<int>(m_plantings.size()));
    EXPECT_TRUE(pDataset->CreateField(standIn, nType, lSize, 0)) << name.what;
    m_plantings.push_back({pDataset->GetName(), standIn, name.name});
    if (name.name == CString(kCrafted)) {
        // The parts of the crafted name as fields of their own.
        if (!HasField(pDataset, "K")) {
            EXPECT_TRUE(pDataset->CreateField("K", dbLong, 4, 0));
        }
        const CString part = "K\xFF";
        bool planned = false;
        for (const Planting& p : m_plantings)
            planned = planned || (p.strDataset == pDataset->GetName() && p.strName == part);
        if (!planned) {
            const CString partStandIn = standIn + "K";
            EXPECT_TRUE(pDataset->CreateField(partStandIn, dbLong, 4, 0));
            m_plantings.push_back({pDataset->GetName(), partStandIn, part});
        }
    }
    return standIn;
}

bool FileEngine::PlantNames()
{
    for (const Planting& p : m_plantings) {
        CDatasetVector* ds = Dataset(p.strDataset);
        if (!ds || !PlantStoredFieldName(*m_source, ds, p.strStandIn, p.strName)) {
            ADD_FAILURE() << "cannot plant a field name in " << p.strDataset.GetString();
            return false;
        }
    }
    m_plantings.clear();
    return true;
}

}  // namespace tvtest
