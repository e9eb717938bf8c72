// The engine's VFS: every connection of the SQLite engine opens its files
// through it. Private to the engine.
//
// It stands over SQLite's default (unix) VFS, which opens, reads and writes
// the files, and
// - takes SQLite's locks on a database file and on its shared-memory file
//   as locks of the connection's own open file description (F_OFD_SETLK),
//   at the bytes and in the protocol of SQLite's unix VFS: other programs
//   that use SQLite exclude the engine's connections and are excluded by
//   them as before, two connections of the program exclude each other as
//   two programs do, and no descriptor closed anywhere else in the program,
//   under any name, drops them (the system's process-owned record locks
//   that the unix VFS takes are dropped by any close of the file in the
//   process). Where a file system refuses such locks, the connection takes
//   SQLite's standard locks, and a log item (32008) names the file;
// - notes every database file, log, journal and shared-memory file it
//   opens as a file of the program's data sources (afx/DataSourceFiles.h)
//   from its open until its close, so that no call of the library writes
//   it;
// - counts the reads of every file, and hands out no memory map of one
//   (every page is read through it), so that the watch of a file read in
//   SQLite's immutable mode knows when SQLite read it.
#pragma once

#include <cstdint>

struct sqlite3;

namespace tv {
namespace sqlite {

// The VFS's name, for sqlite3_open_v2 and the "vfs" parameter of a URI,
// registered at the first call; null when it cannot be registered.
const char* VfsName();

// The count of the reads of the connection's main database file so far,
// where the connection opened it through the VFS (null otherwise). The
// count lives as long as the connection.
const uint64_t* MainFileReads(sqlite3* db);

// For tests: while set, the connections opened from then on find their
// file system refusing locks of open file descriptions, as one that has
// none does.
void SetOwnLocksRefused(bool bRefused);

}  // namespace sqlite
}  // namespace tv
