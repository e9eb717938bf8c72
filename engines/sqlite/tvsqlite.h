// tvsqlite: the reference storage engine on SQLite.
#pragma once

#include "engines/sqlite/TvSqliteDataSource.h"
#include "engines/sqlite/TvSqliteDatasetVector.h"
#include "engines/sqlite/TvSqliteRecordset.h"
