// The program's own data source files in tests: a file registered as one an
// open data source uses, and a record lock the test holds on a file the way
// the engine's connections hold SQLite's, which no open and close of the
// file under another name may drop.
#pragma once

#include <string>

namespace tvtest {

// Registers the file as an open data source's (afx/DataSourceFiles.h) while
// the object lives.
class RegisteredFile {
public:
    explicit RegisteredFile(const std::string& path);
    ~RegisteredFile();
    RegisteredFile(const RegisteredFile&) = delete;
    RegisteredFile& operator=(const RegisteredFile&) = delete;

private:
    unsigned long long m_nKey;
};

// A shared record lock of an open file description of its own (as the
// engine's connections take theirs) on a file's first byte, released when
// the object dies. No other descriptor's close drops it.
class HeldLock {
public:
    explicit HeldLock(const std::string& path);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    // Whether the lock was taken.
    bool Taken() const { return m_bTaken; }
    // The descriptor that holds it.
    int Descriptor() const { return m_fd; }
    // The file's bytes, read through that descriptor.
    std::string Bytes() const;
    // Whether the system still records it.
    bool Held() const;

private:
    int m_fd = -1;
    bool m_bTaken = false;
};

// The record locks the program holds on the file (its device and inode,
// under any name) through its own open file descriptions: the locks of each
// description the process has open on the file (SQLite's on an open data
// source's file, the engine's connections', a HeldLock's) and the locks of
// the process set through one of them. Read from the process's descriptors
// (/proc/self/fd and the "lock:" lines of /proc/self/fdinfo), each
// description counted once however many descriptors share it; never from
// the machine-wide list. Other programs' locks do not count.
int RecordLocksOn(const std::string& path);

// The lowest descriptor of the process open on the file at path (as
// /proc/self/fd names it); -1 when none is.
int DescriptorOf(const std::string& path);

}  // namespace tvtest
