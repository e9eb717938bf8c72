// Locks of the program in a child it forks: fork() copies the program's
// memory with only the forking thread, so a lock that another thread held
// at that moment is held in the child for ever, and what it keeps may be
// half changed. Private to the library (not installed).
#pragma once

#include <mutex>

namespace tv {

// In every child the process forks from now on (fork(): its handlers run),
// as the child starts: where lock is held (by a thread that does not live
// in the child), it is made afresh and reset runs to start what it keeps
// afresh too (the old may be half changed: let it go, do not free it). A
// lock that is free stays as it is. Neither the fork nor the child waits
// for anything. Call it once per lock, from its first use on (at most 32
// locks in all; more are not looked after).
void ReclaimInForkedChildren(std::mutex& lock, void (*reset)());

}  // namespace tv
