// Locks of the program across fork(): fork() copies the program's memory
// with only the forking thread, so a lock that another thread held at that
// moment would be held in the child for ever, and what it guards could be
// half changed there. The locks below are taken before every fork (their
// holders finish what they do first) and let go of again in the parent and
// in the child: the child finds them free and what they guard whole, as it
// stood before or after another thread's change. Private to the library
// (not installed).
//
// The order. A fork takes them in the order of ForkLock, and so does every
// path of the library and of SQLite's calls into the engine: a thread that
// holds one of them takes none that comes before it.
// - SqliteOuter: SQLite's own VFS1, PRNG and MAIN mutexes (taken in that
//   order, the order SQLite nests them). VFS1's holder may keep it across a
//   call that can wait (SQLite's unix VFS keeps it across the open(),
//   close() and stat() of its files): a fork tries it for a moment and never
//   waits for it, and a child forked while it stayed held refuses SQLite's
//   own file layer, with the reason (the engine). PRNG and MAIN are held
//   over work in memory (the engine seeds SQLite's random numbers as it
//   registers; MAIN is also held across the program's own unlock-notify
//   callbacks, which must not wait for a thread that forks): waited for.
// - The library's own locks, from StringTables to OwnFiles. Each is held
//   only over work in memory (and the look at a lock, which does not wait):
//   no call that can wait, no other lock of this list, no call into SQLite.
//   SQLite calls into the engine while it holds mutexes of its own that are
//   not in this list (OPEN, with a shared cache: the engine's connections
//   use none), and the engine takes these locks then.
// - SqliteInner: SQLite's LRU, PMEM and MEM mutexes, in that order: held
//   only over its page cache and allocator, innermost of all (anything may
//   allocate memory while it holds another lock of this list). Waited for.
//
// Such a lock must never be held across a call that can wait (an open, a
// close, a read of a file, a wait for another thread): a fork waits for its
// holder. A program must not fork from a signal handler that may interrupt a
// holder (it would wait for itself): a signal handler forks with _Fork(),
// which runs no fork handler.
#pragma once

#include <mutex>

namespace tv {

enum class ForkLock : unsigned char {
    SqliteOuter,         // SQLite's VFS1 (tried), PRNG, MAIN (engines/sqlite)
    StringTables,        // the registry of string tables (afx/Module.cpp)
    TextConversions,     // the conversion descriptors kept (afx/WinApi.cpp)
    DataSourceFiles,     // the files of the program's data sources (afx/DataSourceFiles.cpp)
    Log,                 // the log manager (tvbase)
    Errors,              // the error object (tvbase)
    ClientTransactions,  // the engine's client transactions (engines/sqlite)
    Watches,             // the engine's watched connections (engines/sqlite)
    OwnFiles,            // the engine VFS's files of the program (engines/sqlite)
    ForTests,            // a test's own lock
    SqliteInner,         // SQLite's LRU, PMEM, MEM (engines/sqlite), waited for
    Count
};

// The library's own locks, side by side, so that the fork handlers write few
// pages after a fork (each page written is copied, in the parent and in the
// child). Use ForkHeldLock.
struct alignas(512) ForkHeldLocks {
    std::mutex at[static_cast<int>(ForkLock::Count)];
};
extern ForkHeldLocks g_forkHeldLocks;

// The lock of that place in the order, a lock of the library's own: held
// across every fork from the program's start. (A constant: a reference to
// it made at namespace scope is bound before any code of the program runs.)
constexpr std::mutex& ForkHeldLock(ForkLock which) { return g_forkHeldLocks.at[static_cast<int>(which)]; }

// For locks that are not the library's own (SQLite's): in that place of the
// order, take() before every fork (true: it holds them now) and letGo()
// after it in both processes, where take() held them. Register before other
// threads may fork (as the library that registers loads).
void HoldAcrossFork(ForkLock which, bool (*take)(), void (*letGo)());

}  // namespace tv
