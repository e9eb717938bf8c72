// The street-range geocoder.
//
// CTvGeocode matches street addresses to positions along reference street
// segments (a Line, Network or LineM dataset) whose attribute fields carry
// house-number ranges, name parts and zones, and turns points back into
// addresses. The client gives it:
//  - the reference dataset (SetDatasetReference; borrowed);
//  - a standardiser with its classification dataset (the public member
//    m_StandardizeAddress);
//  - the reference field of each role (SetVariableFieldLink), by link name:
//      FROMLEFT, FROMRIGHT, TOLEFT, TORIGHT   house numbers at the from end
//                                             (first point) and the to end
//                                             (last point) of the left and
//                                             right sides;
//      PREDIR, PRETYPE, STREETNAME, STREETTYPE, SUFDIR   name parts;
//      LEFTZONE, RIGHTZONE                    zones (postal codes).
//
// Matching looks candidates up in a street-name index: a table dataset
// ("tv_GeoCode_Index" or the data source's next free name) in the
// reference's data source, one record per segment with the fields
//   XTVID            Long     the segment's TvID
//   StreetNameIndex  Text 32  phonetic key of the segment's street name
//   LeftZipNum       Text 32  left zone, trimmed
//   RightZipNum      Text 32  right zone, trimmed
// built by BuildIndex, or on demand by the first match (under the name
// "tv_GeoCode_index"). The index is not rebuilt when the reference changes.
//
// Each forward match appends one result group (best location first) that the
// client reads back by index; a batch match (a dataset of addresses) replaces
// them; SaveMatchResult writes the best location of every group into a new
// point dataset with the fields
//   GeoCode_Address    Text  the group's address text
//   GeoCode_SCORE      Long  the best location's score (0-100)
//   GeoCode_Side       Text  "L", "R" or empty
//   GeoCode_Status     Text  "M" when the score reaches the minimum match
//                            score, "U" otherwise
//   GeoCode_MatchTVID  Text  the segment ID, or "first|second" for a crossing
// Reverse geocoding (ReGeocode) keeps one record of candidate addresses per
// point.
//
// Texts handed to the engine quote the zone and the street key with every
// quote doubled. Failures are answered with FALSE; nothing is posted or
// logged.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"
#include "geocoding/TvStandardizeAddress.h"
#include "tvbase/Point2D.h"
#include "tvbase/Point2Ds.h"

#include <vector>

class COleVariant;
class CDatasetVector;
class CGeoLine;
class CTvDataSource;
class CTvRecordset;

class CTvGeocode {
public:
    // One placed candidate of a result group.
    struct TvAddressLocation {
        long lSegmentID = 0;      // TvID of the segment; -1 for a crossing
        long lScore = 0;          // 0 to 100
        CPoint2D pnt;             // the placed position
        double dPercentage = -1;  // 0 at the range's from end, 100 at its to end
        long lSide = 0;           // 0 none, 1 left, 2 right, 4 crossing
        long lStatus = 0;         // 1 when the score is below the minimum match score
        int bIntersection = 0;    // 1 for a crossing of two streets
        long lFirstSegmentID = 0;   // a crossing's segment of the first street
        long lSecondSegmentID = 0;  // a crossing's segment of the second street
        TvAddressLocation* pNext = nullptr;
    };
    // One result group: the candidates of one matched address, best first.
    struct TvAddressLocationArray {
        TvAddressLocation* pFirst = nullptr;
        long lCount = 0;
        CString strAddress;
        CStringArray aElements;  // the standardised elements scored with
        TvAddressLocationArray* pNext = nullptr;
    };
    // The candidate addresses of one point of a reverse geocoding, best
    // first; the five arrays run in parallel.
    struct TvPntLoc {
        CStringArray aAddresses;
        CStringArray aZones;
        CArray<long, long> aScores;
        CStringArray aIDs;  // segment IDs as decimal text
        CArray<double, double> aDistances;
        TvPntLoc* pNext = nullptr;
    };

    CTvGeocode();
    virtual ~CTvGeocode();
    CTvGeocode(const CTvGeocode&) = delete;
    CTvGeocode& operator=(const CTvGeocode&) = delete;

    // The standardiser: the client sets its classification dataset and
    // field names.
    CTvStandardizeAddress m_StandardizeAddress;

    // ---- settings and the street-name index ---------------------------------
    // The standardiser is valid, and a reference and an index are set.
    BOOL IsValid() const;
    // Accepts a Line, Network or LineM dataset; FALSE (the earlier
    // reference kept) for null or another type.
    BOOL SetDatasetReference(CDatasetVector* pDataset);
    CDatasetVector* GetDatasetReference() const { return m_pDatasetReference; }
    // Sets the reference field of the link named (case ignored); FALSE for
    // an unknown link name.
    BOOL SetVariableFieldLink(CString strLink, CString strField);
    // The field of the link named (case ignored), "" for an unknown link.
    CString GetVariableFieldLink(CString strLink) const;
    // Builds the street-name index under the data source's free name for
    // strName ("tv_GeoCode_Index" when empty), with a progress dialog when
    // bShowProgress is non-zero, and makes it the geocoder's index. FALSE
    // without a reference or data source; FALSE with the new dataset deleted
    // when the reference has no records, or the STREETNAME, LEFTZONE or
    // RIGHTZONE link is unset or names no field of the reference, or a
    // record cannot be written; FALSE with the dataset kept when a field
    // cannot be created or the dictionary cannot be built.
    BOOL BuildIndex(CString strName, int bShowProgress);
    // Uses an existing index dataset (not checked). TRUE.
    BOOL SetIndexDt(CDatasetVector* pDataset);
    CDatasetVector* GetIndexDt() const { return m_pIndexDt; }
    // Deletes the index dataset from its data source; FALSE without one.
    BOOL RemoveIndexDt();
    // Side offset: the distance of placed points from the segment (left
    // positive).
    BOOL SetOffset(double dOffset);
    double GetOffset() const { return m_dOffset; }
    // End offset: the percentage kept clear at each end, 0 to 50.
    BOOL SetEndOffset(double dOffset);
    double GetEndOffset() const { return m_dEndOffset; }
    // 1 to 99.
    BOOL SetMinMatchScore(long lScore);
    long GetMinMatchScore() const { return m_lMinMatchScore; }
    // 1 to 99; kept for the client, not read by the geocoder.
    BOOL SetCandidateScore(long lScore);
    long GetCandidateScore() const { return m_lCandidateScore; }
    // 1: plain integer house numbers with the parity rule; 1 and 4: the
    // house number is used as standardised (digits only); other types give
    // it back the letters and punctuation of the address's first word.
    BOOL SetAddressType(long lType);
    long GetAddressType() const { return m_lAddressType; }

    // ---- matching -------------------------------------------------------------
    // Matches one address in a zone and appends a result group. An address
    // holding "@", "|" or "&" names a street crossing. TRUE when candidates
    // were scored.
    BOOL MatchAddress(CString strAddress, CString strZone);
    // Frees every result group. TRUE.
    BOOL RemoveAllCandidate();
    // The number of result groups.
    long GetLocationCount() const { return m_lLocationArrayCount; }
    // The number of locations of a group; -1 for an index out of range.
    long GetMutchLocationCount(long lGroup) const;
    // A group's address text and standardised elements.
    BOOL GetLocationInfo(long lGroup, CString& strAddress, CStringArray& aElements) const;
    // Location n (best first) of a group.
    BOOL GetMutchLocation(long lGroup, long lIndex, int& bIntersection, long& lSegmentID, long& lScore,
                          CPoint2D& pnt, double& dPercentage, long& lSide, long& lFirstSegmentID,
                          long& lSecondSegmentID) const;
    // Gives a standardised house number back the pattern of the address's
    // first word (address types other than 1 and 4): 12-34 with 1234 gives
    // 12-34.
    void GetUSSpecialHN(CString& strAddress, CString& strHouseNumber) const;

    // ---- batch matching ---------------------------------------------------------
    // Matches every non-empty address of a dataset, replacing the groups.
    // FALSE when the dataset is null, the address field name is empty, or
    // the dataset cannot be opened or queried.
    BOOL MatchAddress(CDatasetVector* pDataset, CString strAddressField, CString strZoneField,
                      int bShowProgress);
    // Matches six corrected elements in a zone into a new group, whose text
    // is that of group lGroup or, for an index out of range, the elements
    // each followed by a space, then the zone.
    BOOL ReMatchAddress(CStringArray aElements, CString strZone, long lGroup);
    // Writes the best location of every non-empty group as a point into a
    // new dataset under the data source's free name for strName (handed
    // back). FALSE when a field cannot be created (the dataset kept), the
    // dataset cannot be queried (deleted) or a record cannot be written.
    BOOL SaveMatchResult(CTvDataSource* pDataSource, CString& strName, int bShowProgress);

    // ---- reverse geocoding ------------------------------------------------------
    // Finds candidate addresses for every point within dDistance (at least
    // 1000 times the reference's fuzzy tolerance), replacing the earlier
    // records. nSideMode 1 uses the left ranges, 3 the side the point lies
    // on, others the right ranges.
    BOOL ReGeocode(CPoint2Ds& points, double dDistance, long nSideMode, int bShowProgress);
    long GetPntLocCount() const { return m_lPntLocCount; }
    // Appends the record's IDs, addresses, zones, scores and distances to
    // the arrays (not emptied first).
    BOOL GetPntLoc(long lIndex, CStringArray& aIDs, CStringArray& aAddresses, CStringArray& aZones,
                   CArray<long, long>& aScores, CArray<double, double>& aDistances) const;
    BOOL RemoveAllPntLoc();

private:
    // The test suites reach the scoring helpers through it.
    friend class TvGeocodeTestAccess;

    BOOL GetValue(const COleVariant& value, CString& strText) const;
    BOOL GetIndexForWord(CString& strName) const;
    CString GetReferenceFieldNameByLink(CString strLink) const;

    BOOL MatchIndex(CStringArray& aElements, CString strZone, CArray<long, long>& aIDs);
    BOOL MatchCandidate(CStringArray& aElements, CString strZone, CArray<long, long>& aIDs);
    BOOL MatchOneAddress(CStringArray& aValues, CStringArray& aElements, CString strZone, TvAddressLocation& loc);
    double GetScore(double m, double u, int bAgree) const;
    long NormalizeScore(double dSum) const;
    void CountMaxAndMinScore();
    BOOL MatchHN(long lHN, long lFrom, long lTo, double& dPercentage) const;
    CString GetLinkValue(CStringArray& aValues, CString strLink) const;
    void GetLetters(CString& strText) const;
    BOOL GetNumByAddType(CString strText, long& lNum) const;
    CPoint2D FindPoint(CGeoLine* pLine, double dPercentage, long lSide) const;
    BOOL AddNewAddressLocationArray(CString strAddress, TvAddressLocationArray*& pGroup);
    BOOL AddNewAddressLocation(long lGroup, long lScore, TvAddressLocation*& pLoc);
    void DeleteMemory();

    BOOL MatchIntersection(CString strFirst, CString strSecond, CString strZone);
    BOOL MatchIntersection(CString strStreet, CString strZone, CPoint2Ds& aStarts, CPoint2Ds& aEnds,
                           CArray<long, long>& aIDs, CArray<long, long>& aScores);
    long GetIntersectionScore(long lScore1, long lScore2) const;

    BOOL ReGeocodeSingle(CPoint2D pnt, double dDistance, CStringArray& aIDs, CStringArray& aAddresses,
                         CStringArray& aZones, CArray<long, long>& aScores, CArray<double, double>& aDistances,
                         long nSideMode);
    BOOL AddNewPntLoc(CStringArray& aIDs, CStringArray& aAddresses, CStringArray& aZones,
                      CArray<long, long>& aScores, CArray<double, double>& aDistances);

    // The standardised element of a kind ("" when the form lacks it).
    CString ElementOf(const CStringArray& aElements, long nKind) const;
    // The eleven link values of the current record of a reference recordset.
    void ReadLinkValues(CTvRecordset* rs, CStringArray& aValues) const;
    // The index of the result group, or null.
    TvAddressLocationArray* GroupAt(long lGroup) const;
    // The reference is a Line, Network or LineM dataset.
    BOOL IsReferenceType() const;
    // Builds the index on demand; FALSE when it cannot be built.
    BOOL EnsureIndex();

    TvAddressLocationArray* m_pLocationArrays = nullptr;
    long m_lLocationArrayCount = 0;
    TvPntLoc* m_pPntLocs = nullptr;
    long m_lPntLocCount = 0;
    CStringArray m_aLinkNames;
    long m_lAddressType = 1;
    CDatasetVector* m_pDatasetReference = nullptr;  // borrowed
    CDatasetVector* m_pIndexDt = nullptr;           // borrowed (its data source owns it)
    CStringArray m_aLinkValues;
    long m_lMinMatchScore = 60;
    double m_dMaxScore = 0;
    double m_dMinScore = 0;
    CStringArray m_aSeparators;
    double m_dEndOffset = 0;
    double m_dOffset = 0;
    long m_lCandidateScore = 60;

    // Positional access to the groups and point records (the lists above
    // keep their order).
    std::vector<TvAddressLocationArray*> m_groups;
    std::vector<TvPntLoc*> m_pntLocs;
};
