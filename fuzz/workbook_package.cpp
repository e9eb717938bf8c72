// The reader of a user's workbook that an export adds a worksheet to: any
// bytes as the workbook file. Its zip directory and the parts that list the
// worksheets are read; where they read, two worksheets are added to the
// lists, the lists are written out, and every entry the archive has is
// inflated, as the export's read-back does.
#include "afx/DatabaseWorkbook.h"
#include "afx/DatabaseZip.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("workbook", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    tv::WorkbookPackage package;
    std::string why;
    if (done == size && package.Read(fd, size, why)) {
        package.AddSheet("T", why);
        package.AddSheet("T&<\"'>", why);
        // The lists as they would be written.
        for (const tv::WorkbookPackage::Part& list : package.Lists())
            list.Write([](const char*, size_t) { return true; });
        for (const tv::zip::Entry& e : package.Archive().entries) {
            std::string bytes;
            tv::zip::ReadEntry(fd, e, bytes, 1 << 20);
        }
    }
    ::close(fd);
    return 0;
}
