// Codes and records that the data model passes between clients and storage
// engines without giving them a meaning of its own.
#pragma once

#include "afx/AfxString.h"
#include "afx/OleDateTime.h"

#include <cstdint>

// An action or an ability that a client asks an engine about (IsSupport,
// HasAbility). The codes are the engines'.
typedef long TvEngAction;
typedef long TvEngAbility;

// How a data version is posted to the main version; the codes are the engines'.
typedef long TvPostOption;

// One conflict found while posting a data version.
struct TvCheckConflict {
    long lID = 0;       // the record in conflict
    long lVersion = 0;  // the version that changed it
    long nType = 0;     // engine-defined kind of conflict
};

// One data version of a data source.
struct TvDataVersionInfo {
    long nVersion = 0;
    CString strName;
    CString strDescription;
    COleDateTime dtCreated;
};

// A named tag of a dataset.
struct TV_DATASET_TAG {
    CString strName;
    CString strValue;
};

// The owner of a metadata document: a dataset, a tile of it, and whether the
// dataset is a vector dataset. New entries start as (0, -1, 1).
struct TV_DATASET_TILE_ID {
    int32_t lDatasetID = 0;
    int32_t lTileID = -1;
    int32_t bVector = 1;
};

// Comparison codes of the condition texts that a data source builds.
enum TV_SQL_OPERATOR : int {
    tvsqlEqual = 1,
    tvsqlNotEqual = 2,
    tvsqlGreater = 3,
    tvsqlLess = 4,
    tvsqlGreaterEqual = 5,
    tvsqlLessEqual = 6,
    tvsqlBetween = 7,
    tvsqlIsNull = 8,
    tvsqlIsNotNull = 9,
    tvsqlLike = 10
};

// Text layouts of a recordset's export for bulk copying.
enum EXPORT_TYPE_VERSION : int { ExportTextV1 = 1, ExportTextV2 = 2 };
