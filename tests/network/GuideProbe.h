// Reaches the analyst's path-guide workers from the tests, and small named
// networks to build guides on.
#pragma once

#include "AnalystProbe.h"

#include "afx/OleVariant.h"
#include "datamodel/TvEngToolKit.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "network/TvElemIDsInfo.h"
#include "network/TvPathGuide.h"
#include "support/TvTestNetwork.h"
#include "tvbase/Point2Ds.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class GuideProbe : public AnalystProbe {
public:
    using CTvNetworkAnalyst::GetAngle;
    using CTvNetworkAnalyst::GetArcDirections;
    using CTvNetworkAnalyst::GetArcInfos;
    using CTvNetworkAnalyst::GetDirection;
    using CTvNetworkAnalyst::GetDirectionByDegree;
    using CTvNetworkAnalyst::GetNodeInfos;
    using CTvNetworkAnalyst::GetRoadDirection;
    using CTvNetworkAnalyst::GetTurnValue;
    using CTvNetworkAnalyst::GetVia2RoadPosition;
    using CTvNetworkAnalyst::MakePathGuide60;
    using CTvNetworkAnalyst::m_Angles;
    using CTvNetworkAnalyst::m_LegCosts;
    using CTvNetworkAnalyst::m_PathGuides;
    using CTvNetworkAnalyst::m_StopSides;

    // Names arcs and nodes by the field "Name".
    void UseNames()
    {
        tagResultInfo info = GetResultInfos();
        info.m_strArcNameField = "Name";
        info.m_strNodeNameField = "Name";
        SetResultInfos(info);
    }
};

namespace tvtest {

// Changes one record of a dataset (found by TvID) through the recordset.
template <class F>
void EditRecord(CDatasetVector* pDataset, long nID, F change)
{
    CTvQueryDef def;
    CTvRecordset* rs = pDataset->Query(def);
    ASSERT_NE(rs, nullptr);
    ASSERT_TRUE(rs->SeekID(nID));
    rs->Edit();
    change(rs);
    rs->Update();
    pDataset->ReleaseRecordset(rs);
}

// Gives records the texts of a Text field "Name" (made when missing); a
// null text leaves the record's value null.
inline void SetNames(CDatasetVector* pDataset, const std::vector<const char*>& names)
{
    CTvEngToolKit::CreateValidField(pDataset, "Name", dbText, 40, 0);
    for (size_t i = 0; i < names.size(); ++i) {
        if (!names[i])
            continue;
        EditRecord(pDataset, static_cast<long>(i + 1),
                   [&](CTvRecordset* rs) { rs->SetFieldValue(CString("Name"), COleVariant(names[i])); });
    }
}

// Replaces the line of an arc (by TvID).
inline void SetLine(CDatasetVector* pNetwork, long nID, const std::vector<CPoint2D>& pts)
{
    std::unique_ptr<CGeoLine> line(MakeLine(pts));
    EditRecord(pNetwork, nID, [&](CTvRecordset* rs) { rs->SetGeometry(line.get()); });
}

inline CDWordArray IDs(const std::vector<long>& ids)
{
    CDWordArray out;
    for (long id : ids)
        out.Add(static_cast<DWORD>(id));
    return out;
}

inline CPoint2Ds Points(const std::vector<CPoint2D>& pts)
{
    CPoint2Ds out;
    for (const CPoint2D& p : pts)
        out.Add(CPoint2D(p));
    return out;
}

}  // namespace tvtest
