// A small street world for the street geocoder's tests, in an in-memory data
// source of the reference engine:
//
//   Cls      classification table (Word, Ab, Code):
//              N N D, S S D, E E D, W W D, NORTH N D,
//              STREET ST T, ST ST T, AVENUE AVE T, AVE AVE T, HWY HWY T
//   Streets  a line dataset with the fields FromLeft, ToLeft, FromRight,
//            ToRight, PreDir, PreType, Name, StType, SufDir (texts) and
//            LeftZone, RightZone (texts); no records until a test adds them
//            with AddStreet.
//
// Geocoder() gives a geocoder linked to both (every link set, the reference
// set, the standardiser's fields set); no index is built.
#pragma once

#include "geocoding/TvGeocode.h"
#include "support/TvTestEngine.h"

#include <memory>
#include <string>
#include <vector>

// Reaches the geocoder's scoring helpers.
class TvGeocodeTestAccess {
public:
    static long IntersectionScore(const CTvGeocode& g, long a, long b) { return g.GetIntersectionScore(a, b); }
    static long Normalize(const CTvGeocode& g, double sum) { return g.NormalizeScore(sum); }
    static double MaxSum(const CTvGeocode& g) { return g.m_dMaxScore; }
    static double MinSum(const CTvGeocode& g) { return g.m_dMinScore; }
    static CString Key(const CTvGeocode& g, const char* name)
    {
        CString s(name);
        g.GetIndexForWord(s);
        return s;
    }
    static BOOL MatchHN(const CTvGeocode& g, long hn, long from, long to, double& pct)
    {
        return g.MatchHN(hn, from, to, pct);
    }
};

namespace tvtest {

// One reference segment's attributes (texts; "" leaves a field empty).
struct Street {
    const char* fromLeft = "";
    const char* toLeft = "";
    const char* fromRight = "";
    const char* toRight = "";
    const char* preDir = "";
    const char* preType = "";
    const char* name = "";
    const char* type = "";
    const char* sufDir = "";
    const char* leftZone = "";
    const char* rightZone = "";
};

class StreetWorld {
public:
    StreetWorld();
    CTvSqliteDataSource* Source() const { return engine.Source(); }

    // Appends a segment through the points; its TvID.
    long AddStreet(const std::vector<CPoint2D>& pts, const Street& s);
    // A classification entry.
    void AddWord(const char* word, const char* ab, const char* type);
    // A geocoder with every link, the reference and the standardiser set.
    std::unique_ptr<CTvGeocode> Geocoder() const;
    // Links a geocoder's roles to the fields of the Streets dataset.
    void Link(CTvGeocode& g) const;

    TestEngine engine{CTvDataSourceStorage::ekQDB, false};
    CDatasetVector* cls = nullptr;
    CDatasetVector* streets = nullptr;
};

// The six elements of a standardisation as one string "a|b|c|d|e|f" (groups
// joined the same way).
std::string Joined(const CStringArray& a);

// The text of every record's field of a dataset, in record order.
std::vector<std::string> FieldTexts(CDatasetVector* ds, const char* field);

// The filters of the queries run on a dataset while it lives.
class QueryLog {
public:
    explicit QueryLog(CTvSqliteDataSource* src);
    ~QueryLog();
    std::vector<std::string> FiltersOn(const char* dataset) const;
    int Count() const { return static_cast<int>(m_entries.size()); }

private:
    struct Entry {
        std::string dataset;
        std::string filter;
    };
    CTvSqliteDataSource* m_src;
    std::vector<Entry> m_entries;
};

}  // namespace tvtest
