// tvsqlite: the reference storage engine on SQLite. Clients make a
// CTvSqliteDataSource and reach its datasets and recordsets through the
// library's base classes; the engine's dataset and recordset classes are
// private to it.
#pragma once

#include "engines/sqlite/TvSqliteDataSource.h"
