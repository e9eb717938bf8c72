// Street addresses from outside: the standardiser's split of a free text,
// and matches of an address and a zone against a small street world of an
// in-memory data source (a classification table and four street segments,
// with the street-name index built once). Every filter the geocoder hands
// the engine must be one the engine accepts: a refused filter (13139) is a
// fault, whatever the address or the zone holds.
//
// Input: a byte giving the zone's length, the zone, then the address.
#include "FuzzSupport.h"

#include "datamodel/TvEngToolKit.h"
#include "engines/sqlite/tvsqlite.h"
#include "geocoding/TvGeocode.h"
#include "geocoding/TvStandardizeAddress.h"
#include "tvbase/TvErrorMsg.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <string>

namespace {

// Parallel to kLinks: entry i here is the field that link name i is bound to, and column i of each
// row in segments is its value. The three lists hold 11 entries in one order, so a change to one
// must be made in all, along with the loops that count to 11.
const char* const kStreetFields[] = {"FromLeft", "ToLeft", "FromRight", "ToRight", "PreDir",   "PreType",
                                     "Name",     "StType", "SufDir",    "LeftZone", "RightZone"};
const char* const kLinks[] = {"FROMLEFT", "TOLEFT", "FROMRIGHT", "TORIGHT",  "PREDIR",   "PRETYPE",
                              "STREETNAME", "STREETTYPE", "SUFDIR", "LEFTZONE", "RIGHTZONE"};

struct World {
    CTvSqliteDataSource source;
    CDatasetVector* cls = nullptr;
    CDatasetVector* streets = nullptr;
    CTvGeocode geocoder;

    World()
    {
        source.Create(":memory:", 0, CString());
        cls = source.CreateDatasetVector("Cls", CElemDatasetInfo::Tabular, 0, CRect2D(0, 100, 100, 0));
        streets = source.CreateDatasetVector("Streets", CElemDatasetInfo::Line, 0, CRect2D(0, 1000, 1000, 0));
        // Without both datasets the geocoder stays unconfigured, yet the World is still handed out
        // and inputs still run against it.
        if (!cls || !streets)
            return;
        for (const char* f : {"Word", "Ab", "Code"})
            CTvEngToolKit::CreateValidField(cls, f, dbText, 20, 0);
        for (const char* f : kStreetFields)
            CTvEngToolKit::CreateValidField(streets, f, dbText, 40, 0);
        const char* words[][3] = {{"N", "N", "D"},        {"S", "S", "D"},       {"E", "E", "D"},
                                  {"W", "W", "D"},        {"NORTH", "N", "D"},   {"STREET", "ST", "T"},
                                  {"ST", "ST", "T"},      {"AVENUE", "AVE", "T"}, {"AVE", "AVE", "T"},
                                  {"HWY", "HWY", "T"}};
        CTvQueryDef none;
        // No row satisfies this filter, so both recordsets below open empty and serve only to add
        // rows.
        none.m_strFilter = " 1 < 0 ";
        // Each row gives a word, its short form and a code: NORTH becomes N with code D, as the
        // compass letters have, while STREET becomes ST with code T.
        if (CTvRecordset* rs = cls->Query(none)) {
            for (auto& w : words) {
                rs->AddNew(nullptr, 0);
                rs->SetFieldValue("Word", CString(w[0]));
                rs->SetFieldValue("Ab", CString(w[1]));
                rs->SetFieldValue("Code", CString(w[2]));
                rs->Update();
            }
            cls->ReleaseRecordset(rs);
        }
        // The rows vary what a match can meet: an apostrophe in O'HARA, which a filter must quote,
        // zones that differ between the sides, and 02134 on the left of one MAIN ST and on the
        // right of the other.
        const char* segments[][11] = {
            {"100", "198", "101", "199", "N", "", "MAIN", "ST", "", "02134", ""},
            {"200", "298", "201", "299", "", "", "ELM", "AVE", "", "11111", "11111"},
            {"1", "99", "2", "100", "", "", "O'HARA", "ST", "W", "22222", "33333"},
            {"300", "398", "301", "399", "S", "", "MAIN", "ST", "", "", "02134"},
        };
        if (CTvRecordset* rs = streets->Query(none)) {
            double y = 0;
            for (auto& s : segments) {
                CGeoLine line;
                // Segments are horizontal, 100 long and 10 apart, at y = 0, 10, 20 and 30, inside
                // the dataset's bounds.
                const CPoint2D pts[2] = {{0, y}, {100, y}};
                line.MakePolyline(pts, 2);
                y += 10;
                rs->AddNew(&line, 0);
                // An empty string means the field is not set at all for that row.
                for (int i = 0; i < 11; ++i)
                    if (*s[i])
                        rs->SetFieldValue(kStreetFields[i], CString(s[i]));
                rs->Update();
            }
            streets->ReleaseRecordset(rs);
        }
        geocoder.m_StandardizeAddress.SetDatasetCLS(cls);
        geocoder.m_StandardizeAddress.SetCLSWordField("Word");
        geocoder.m_StandardizeAddress.SetCLSAbField("Ab");
        geocoder.m_StandardizeAddress.SetCLSTypeField("Code");
        geocoder.SetDatasetReference(streets);
        for (int i = 0; i < 11; ++i)
            geocoder.SetVariableFieldLink(kLinks[i], kStreetFields[i]);
        // Indexing comes last, once the rows are stored and the links name the fields.
        geocoder.BuildIndex("", 0);
    }
};

World& Shared()
{
    // Built on the first input and never deleted, so the geocoder's state carries over from one
    // input to the next.
    static World* world = new World();
    return *world;
}

// Looks through the whole error list, so the answer concerns the current input only if the list
// was cleared before matching.
bool FilterRefused()
{
    CTvErrorMsg* errors = TvGetErrorMsgObj();
    for (int i = 0; i < errors->GetRecordCount(); ++i) {
        UINT id = 0;
        int line = 0;
        CString unit;
        if (errors->GetRecord(i, id, line, unit) && id == 13139)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    // The length byte is taken modulo 64: 70 asks for a zone of 6 bytes, and what follows is the
    // address.
    const CString zone = tvfuzz::Text(in.Take(in.Byte() % 64));
    const CString address = tvfuzz::Text(in.Rest());
    World& w = Shared();
    // Cleared after Shared(), so that errors logged while the world was being built are not
    // counted against the first input.
    TvGetErrorMsgObj()->Clear();
    CStringArray elements;
    w.geocoder.m_StandardizeAddress.GetNormativeAddress(address, elements);
    w.geocoder.RemoveAllCandidate();
    w.geocoder.MatchAddress(address, zone);
    tvfuzz::Check(!FilterRefused());
    const long groups = w.geocoder.GetLocationCount();
    // At most 8 groups of 8 locations are read, which bounds the work for one input.
    for (long g = 0; g < groups && g < 8; ++g) {
        const long n = w.geocoder.GetMutchLocationCount(g);
        for (long k = 0; k < n && k < 8; ++k) {
            int bIntersection = 0;
            long id = 0, score = 0, side = 0, first = 0, second = 0;
            CPoint2D pnt;
            double pct = 0;
            // The score is checked only when the call reports success; otherwise the variables may
            // hold just their initial zeros.
            if (w.geocoder.GetMutchLocation(g, k, bIntersection, id, score, pnt, pct, side, first, second))
                tvfuzz::Check(score >= 0 && score <= 100);
        }
    }
    w.geocoder.RemoveAllCandidate();
    return 0;
}
