// Another program holding a lease on a file (as a file server or a sync tool
// holds one for its clients): a process of its own that takes a write lease
// (fcntl F_SETLEASE) and answers the system's request to give it up.
#pragma once

#include <sys/types.h>

#include <string>

namespace tvtest {

class LeaseHolder {
public:
    enum class Answer {
        // Gives the lease up once, a while after the system asked for it.
        GiveUpLater,
        // Gives the lease up at once each time the system asks, and takes a
        // new one right after (as soon as the system lets it), over and over.
        ReleaseAndRelease,
    };
    LeaseHolder() = default;
    ~LeaseHolder();
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // Starts the process on the file; true once it holds the lease. Where the
    // system gives none (a file system without leases), false with the reason
    // in Why().
    bool Start(const std::string& path, Answer nAnswer, int nLaterMillis = 300);
    const std::string& Why() const { return m_strWhy; }
    // Ends the process (it gives up what it holds) and waits for it: the
    // number of the system's requests it answered, -1 where it did not end
    // well.
    int Stop();

private:
    pid_t m_pid = -1;
    int m_fd = -1;  // what it says
    std::string m_strWhy;
};

}  // namespace tvtest
