// The program's own data source files in tests: a file registered as one an
// open data source uses, and a record lock the test process holds on a file
// the way SQLite holds its own, which the library must not drop by opening
// and closing the file under some name.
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

// A shared record lock the process takes on a file through a descriptor of
// its own, released when the object dies. Closing any other descriptor of
// the file in the process drops it.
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
    // Whether the system still records it for the process.
    bool Held() const;

private:
    int m_fd = -1;
    bool m_bTaken = false;
    unsigned long long m_nInode = 0;
};

// The record locks the system lists for this process on the file (its
// inode): SQLite's on an open data source's file.
int RecordLocksOn(const std::string& path);

// The lowest descriptor of the process open on the file at path (as
// /proc/self/fd names it); -1 when none is.
int DescriptorOf(const std::string& path);

}  // namespace tvtest
