// The files of the program's open data sources.
//
// A storage engine's connections hold locks on a data source's file (SQLite
// keeps them with the system's record locks). Closing any descriptor of that
// file drops every such lock the process holds on it, and another program
// then takes the file for unused; writing the file, its write-ahead log or
// its journal outside the engine corrupts it. So the library opens none of
// these files for anything else: an engine registers the file of every data
// source it opens, and every call that opens a file by a name it was given
// (or read from a store) first asks whether that name reaches one of them.
#pragma once

#include <string>

namespace tv {

// Registers the file of an open data source, as the file system names it
// (its write-ahead log, shared-memory file and journal lie beside the file
// that name resolves to, as "-wal", "-shm" and "-journal"). The key to
// unregister it with; 0 for an empty name (nothing is registered).
unsigned long long RegisterDataSourceFile(const std::string& strFileSystemPath);
// The data source closed its file (a key of 0 does nothing).
void UnregisterDataSourceFile(unsigned long long nKey);

// Whether the name (as the file system names it) reaches a file that an
// open data source of the program uses: its file, write-ahead log,
// shared-memory file or journal, under any name (another spelling, a
// symbolic or hard link, a bind mount, "/proc/self/fd/N"), whether that file
// lies there now or would be made under the name. Looks at names only and
// opens nothing. The data source's file in *pStrFile when it does.
bool ReachesDataSourceFile(const std::string& strFileSystemPath, std::string* pStrFile = nullptr);

}  // namespace tv
