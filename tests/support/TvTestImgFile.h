// Image files for the tests of the file readers and imports: a temporary
// folder that removes itself, Erdas IMG files written by GDAL's own HFA
// driver, the names GDAL looks for beside an image, and a child process for
// reads that might block.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace tvtest {

// A new empty folder under the temporary folder, removed with what it
// holds when the object dies.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The folder's path followed by "/" and the name.
    std::string Path(const char* pszName) const;

private:
    std::string m_path;
};

// Points the symbolic link at the folder, atomically (a new link renamed
// over it), as another process would while a call of the library runs;
// false when that fails.
bool PointLinkAt(const std::string& link, const std::string& folder);

// The cell of band b (from 0) at column x, row y (row 0 at the top).
using CellValue = double (*)(int b, int x, int y);

// Writes an Erdas IMG file with GDAL's HFA driver: nBands bands of
// width × height cells of the GDAL data type nGdalType (1 = GDT_Byte), with
// the driver's creation options given as "NAME=VALUE" ("NBITS=4",
// "USE_SPILL=YES" for the cells in a companion ".ige" file, ...). A
// non-null pGeoTransform (six numbers in GDAL's order) gives the file map
// information. True when the file was written.
bool WriteErdasImage(const std::string& path, int width, int height, int nBands, CellValue value,
                     const double* pGeoTransform = nullptr, int nGdalType = 1,
                     std::initializer_list<const char*> options = {});

// Writes an image file with the GDAL driver of that name ("GTiff",
// "JP2OpenJPEG", ...), as WriteErdasImage writes; nOverviews > 0 also
// builds that many overview levels (factors 2, 4, ...) with nearest
// resampling. True when the file was written.
bool WriteGdalImage(const char* pszDriver, const std::string& path, int width, int height, int nBands,
                    CellValue value, const double* pGeoTransform = nullptr,
                    std::initializer_list<const char*> options = {}, int nOverviews = 0);

// Reads the cells [x, x + w) × [y, y + h) of an image file with GDAL at full
// resolution into bytes as the linked-image readers give them: one byte per
// pixel for one band, blue, green, red for three; rows of w pixels without
// padding. False when GDAL cannot read them.
bool ReadGdalWindow(const std::string& path, int x, int y, int w, int h, std::vector<unsigned char>& bytes);
// The same window decoded at outW × outH pixels (as GDAL reads a window at
// another size), each row padded to whole 32-bit words with bWordRows as a
// link's reader lays out rows; rowBytes receives the length of a row.
bool ReadGdalWindow(const std::string& path, int x, int y, int w, int h, int outW, int outH, bool bWordRows,
                    std::vector<unsigned char>& bytes, long& rowBytes);

// Decodes an image file held in memory with GDAL (any format it reads):
// its size and the colour of every pixel as RGB(r, g, b), rows from the
// top (a one-band image gives greys). False when GDAL cannot read it.
bool DecodeImageBytes(const void* pBytes, size_t nBytes, int& width, int& height,
                      std::vector<unsigned long>& colours);

// The names beside an image file that GDAL's drivers look for: world files
// (for "x.bmp": "x.bpw", "x.bmpw", "x.wld"), external overviews, ".aux"
// files, masks, MapInfo ".tab" files and ".aux.xml", in lower and upper case.
std::vector<std::string> SideNames(const std::string& file);

// Copies a file to a name with GDAL, so that GDAL's virtual file systems
// write it: "/vsizip/a.zip/x.tif" makes the zip archive a.zip holding x.tif,
// "/vsigzip/x.tif.gz" the gzip file. True when the copy was written.
bool CopyWithGdal(const std::string& from, const std::string& to);

// The description of a sparse file (GDAL's "/vsisparse/") of nBytes bytes
// taken from the start of one file, named relatively to the description's
// folder or not.
std::string SparseDescription(const std::string& file, bool bRelative, size_t nBytes);

// Runs the body in a child process that ends within the seconds given:
// true when the body ran to its end without a failure. A body that blocks
// is ended by the alarm and counts as failed. (Failures the test had
// before are the parent's, not the body's.)
bool InChild(unsigned seconds, const std::function<void()>& body);

}  // namespace tvtest
