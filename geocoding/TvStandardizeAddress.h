// Street-address standardisation.
//
// CTvStandardizeAddress turns a free-text street address such as
// "123 N Main Street, Apt 5" into six standard elements: house number,
// prefix direction, prefix type, street name, street type and suffix
// direction. It cleans the text (upper case, letters, digits and spaces
// only, cut at the first , ; : # &), splits it into words, replaces every
// word that the classification dataset knows by that word's abbreviation and
// assigns the words to the elements by their class codes.
//
// The classification dataset is a vector dataset that the client supplies
// (borrowed): each record names a word, its abbreviation and a one-letter
// class code in three text fields whose names the client sets. Class codes,
// compared without regard to case:
//   "D"                      a direction word;
//   "T", "S", "E", "R", "X"  a street-type word;
//   anything else            an ordinary word (its text is still replaced by
//                            its abbreviation).
// A word the dictionary does not hold has the class "0".
//
// The dictionary is loaded into memory on first use, and again after the
// dataset or a field name changed; a reload adds to what is held (an equal
// word takes the newer abbreviation and class). Failures are answered with
// FALSE; nothing is posted or logged.
#pragma once

#include "afx/AfxString.h"
#include "afx/Collections.h"

class CDatasetVector;
class DicTree;

class CTvStandardizeAddress {
public:
    // The element kinds, the values of the address form.
    enum AddressElement {
        aeHouseNumber = 0,  // digits only
        aePreDir = 1,
        aePreType = 2,
        aeStreetName = 3,
        aeStreetType = 4,
        aeSufDir = 5
    };

    // No dataset, empty field names, no dictionary, the form [0, 1, 2, 3, 4, 5].
    CTvStandardizeAddress();
    ~CTvStandardizeAddress();
    CTvStandardizeAddress(const CTvStandardizeAddress&) = delete;
    CTvStandardizeAddress& operator=(const CTvStandardizeAddress&) = delete;

    // The classification dataset (null accepted). A change marks the
    // dictionary stale. TRUE.
    BOOL SetDatasetCLS(CDatasetVector* pDataset);
    CDatasetVector* GetDatasetCLS() const { return m_pDatasetCLS; }
    // The word, abbreviation and class-code fields. A name that differs from
    // the stored one (case ignored) marks the dictionary stale. TRUE.
    BOOL SetCLSWordField(const CString& strField);
    BOOL SetCLSAbField(const CString& strField);
    BOOL SetCLSTypeField(const CString& strField);
    CString GetCLSWordField() const { return m_strWordField; }
    CString GetCLSAbField() const { return m_strAbField; }
    CString GetCLSTypeField() const { return m_strTypeField; }

    // The element kinds in the order a standardised address lists them; any
    // content is accepted. Every six consecutive entries make one group of
    // the result; leftover entries are ignored. TRUE.
    BOOL SetAddressForm(CDWordArray& form);
    // Empties the array and appends the form. TRUE.
    BOOL GetAddressForm(CDWordArray& form) const;
    // The position of the first form entry of that kind, or -1.
    long GetFieldIndex(long nKind) const;

    // Loads every record of the classification dataset into the dictionary
    // (opening the dataset for the time when it is closed). FALSE without a
    // dataset, when it cannot be opened or queried. A dataset without
    // records gives TRUE and leaves the dictionary absent.
    BOOL BuildDicTree();
    // The dictionary exists and is not stale.
    BOOL DicTreeIsValid() const;
    // A classification dataset is set and the dictionary exists.
    BOOL IsValid() const;

    // Splits the text at the separator into its non-empty pieces, after
    // trimming the separator from both ends of the text in place. TRUE.
    BOOL SplitString(CString& strText, CStringArray& aWords, char chSeparator);
    // Standardises the address into aResult: six strings per group of the
    // address form. FALSE when the dataset, a field name or the address is
    // missing, or the dictionary cannot be built; TRUE with an empty result
    // when the cleaned text holds no words.
    BOOL GetNormativeAddress(CString strAddress, CStringArray& aResult);
    // Replaces the word by its abbreviation when the dictionary holds it
    // (building the dictionary first when it is absent or stale); FALSE and
    // the word unchanged otherwise.
    BOOL GetAb(CString& strWord);

private:
    // Trims, collapses double spaces, cuts at the first , ; : # &, removes
    // every "-", upper-cases and keeps only A-Z, 0-9 and spaces (whole
    // double-byte characters are removed).
    BOOL RemoveSpeck(CString& strText);
    BOOL NormativeAddressByType(CStringArray& aWords, CStringArray& aCodes, CDWordArray& aGroup,
                                CStringArray& aOut);
    BOOL SetFieldValue(CString strValue, long nKind, CDWordArray& aGroup, CStringArray& aOut);
    BOOL IsDirectionElem(CString strCode);
    BOOL IsTypeElem(CString strCode);

    CDatasetVector* m_pDatasetCLS = nullptr;  // borrowed
    CString m_strWordField;
    CString m_strAbField;
    CString m_strTypeField;
    DicTree* m_pDicTree = nullptr;  // owned
    int m_nStale = 1;
    CDWordArray m_aAddressForm;
};
