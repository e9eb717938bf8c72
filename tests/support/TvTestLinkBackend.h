// The scripted back end of the linked-image readers (tvimgio/ImgLinkBackend.h):
// a test writes a script (the image's size, bands, georeference and cells,
// the failures to play) and installs it; from then on every reader that
// opens a file takes a back end that plays the script, whatever the file
// holds, and records what it was asked.
//
//   auto script = std::make_shared<tvtest::LinkScript>();
//   script->width = 300; script->height = 1700; script->bands = 3;
//   tvtest::ScopedLinkScript scripted(script);   // removed when it dies
//   ds->CreateMrSIDLink("<an existing file>", 0);
//
// Cells come from script->cell (band counted from 0 in the file's order);
// a decoded window takes, for output pixel (i, j), the cell under its
// centre, as GDAL's nearest neighbour does.
#pragma once

#include "tvimgio/ImgLinkBackend.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace tvtest {

struct LinkDecode {
    long left, top, right, bottom, outWidth, outHeight;
};

struct LinkScript {
    long width = 8;
    long height = 8;
    int bands = 3;
    // The georeference the file carries (none when hasGeo is false).
    bool hasGeo = false;
    double originX = 0.0, originY = 0.0, cellX = 1.0, cellY = -1.0;
    // The cell of band b at column x, row y (any x, y: a window may reach
    // beyond the image). Default: (x * 7 + y * 13 + b * 50) & 0xFF.
    std::function<unsigned char(int b, long x, long y)> cell;
    // Failures: the file does not open; decodes fail from the n-th on (1 =
    // the first; 0 never); one-row decodes of these rows fail; rows cannot
    // be prepared.
    bool failOpen = false;
    int failDecodeFrom = 0;
    std::set<long> failRows;
    bool failBeginRows = false;
    // Windows delivered larger than asked: cells added to the right and
    // below (pixels likewise at full resolution).
    long growRight = 0, growBottom = 0;

    // What the back ends were asked.
    int opens = 0;
    int beginRows = 0;
    std::vector<LinkDecode> decodes;

    unsigned char Cell(int b, long x, long y) const;
};

// Installs the script for the readers opened while it lives.
class ScopedLinkScript {
public:
    explicit ScopedLinkScript(std::shared_ptr<LinkScript> script);
    ~ScopedLinkScript();
    ScopedLinkScript(const ScopedLinkScript&) = delete;
    ScopedLinkScript& operator=(const ScopedLinkScript&) = delete;
};

// The descriptors the process holds open (the entries of /proc/self/fd,
// less the one that lists them): what an open link costs of the process's
// descriptor limit.
int OpenDescriptorCount();

}  // namespace tvtest
