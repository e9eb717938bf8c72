// The temporal sequence of a vector dataset: the edit history of its records,
// kept by the storage engine.
//
// Engines that keep record history derive from this class and hand their
// sequence out through the vector dataset. The library itself only passes
// sequences through; it never creates one and calls none of the operations
// below. Each record version is a record of its own (its own TvID) whose
// history fields give the moment it started, the moment it ended and the ID
// of the record it is a version of (TvSequenceOrgID).
#pragma once

#include "afx/AfxString.h"
#include "afx/OleDateTime.h"
#include "afx/WinTypes.h"

class CTvLongArray;

class CTvSequence {
public:
    CTvSequence();
    virtual ~CTvSequence();

    CTvSequence(const CTvSequence&) = delete;
    CTvSequence& operator=(const CTvSequence&) = delete;

    // The sequence's name in its engine.
    virtual CString GetName() const = 0;

    // Opens the history store; TRUE when it is open afterwards.
    virtual BOOL Open() = 0;
    // Closes it; closing a closed sequence is harmless.
    virtual void Close() = 0;
    virtual BOOL IsOpen() const = 0;

    // The first and the latest registered moment (null status when none).
    virtual COleDateTime GetStartTime() = 0;
    virtual COleDateTime GetEndTime() = 0;

    // Registered moments, oldest first: their count, and the moment at an
    // index (FALSE for an index out of range).
    virtual long GetMomentCount() = 0;
    virtual BOOL GetMomentAt(long nIndex, COleDateTime& time) = 0;

    // Registers the present state of the dataset as a moment of the history.
    virtual BOOL Register(const COleDateTime& time, const CString& strDescription) = 0;

    // The TvIDs of the record versions that were current at the given time.
    virtual BOOL QueryIDsAtTime(const COleDateTime& time, CTvLongArray& aIDs) = 0;

    // The TvIDs of every version of the record whose original ID is lOrgID,
    // oldest first.
    virtual BOOL GetVersionIDs(long lOrgID, CTvLongArray& aIDs) = 0;
};
