// Locks of the program across fork(): fork() copies the program's memory
// with only the forking thread, so a lock that another thread held at that
// moment would be held in the child for ever, and what it guards could be
// half changed there. A lock handed to HoldAcrossFork is taken before every
// fork (its holder finishes what it does first) and let go again in the
// parent and in the child: the child finds it free and what it guards whole,
// as it stood before or after another thread's change. Private to the
// library (not installed).
//
// Such a lock must never be held across a call that can wait (an open, a
// close, a read of a file, a wait for another thread): a fork waits for its
// holder. A program must not fork from a signal handler that may interrupt a
// holder (it would wait for itself): a signal handler forks with _Fork(),
// which runs no fork handler.
#pragma once

#include <mutex>

namespace tv {

// Takes lock before every fork of the process from now on, and lets go of it
// after, in both processes. Locks are taken in the order they were handed
// over. Call it once per lock, from its first use on, before other threads
// may use it (at most 32 locks and takers in all; more are not looked after).
void HoldAcrossFork(std::mutex& lock);

// The same for locks that are not std::mutex: take() takes them, letGo()
// lets go of them (both called with no other thread running letGo()).
void HoldAcrossFork(void (*take)(), void (*letGo)());

}  // namespace tv
