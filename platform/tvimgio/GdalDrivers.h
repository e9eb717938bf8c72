// GDAL's drivers for the readers of tvimgio. Private to the library.
#pragma once

#include <string>
#include <vector>

namespace tv {

// Registers GDAL's drivers once per process and silences GDAL's own error
// printing: the readers report their failures through their results.
void RegisterGdalDrivers();

// The name under which GDAL opens a file a caller names (as the file system
// names it) so that every file of the file system GDAL opens for it, its
// side files included (world files, headers, ".aux.xml", overviews, masks),
// is opened through the platform's checked open (afx/DataSourceFiles.h): a
// file an open data source of the program uses is never opened. GDAL sees
// the file system as it is otherwise: the same names, listings and sizes.
// A relative name is read against the working folder.
//
// A name in one of GDAL's virtual file systems keeps its system, and the
// files of the file system it reads are opened through the checked open
// all the same:
// - "/vsizip/" and "/vsitar/": the archive (named relatively, absolutely,
//   in braces or by another virtual name), whose member GDAL reads from it;
// - "/vsigzip/", "/vsisubfile/", "/vsicrypt/", "/vsistdout_redirect/": the
//   file they read (or write) a range or a decoding of;
// - "/vsisparse/": the description and each file it takes a region from
//   (GDAL reads a copy of the description in its memory file system, with
//   those names put under the checked open; a region that is itself a
//   sparse file is not read);
// - "/vsimem/", "/vsistdin/", "/vsistdout/" and the network systems
//   ("/vsicurl/", "/vsis3/", ...) read no file of the file system: their
//   names go to GDAL as they stand. A "/vsicurl?" name's file of HTTP
//   headers ("header_file=") GDAL reads only by its own name: the name gets
//   no name when that file is one an open data source of the program uses.
// A name of any other system GDAL has (whose files the library cannot
// tell) gets no name: GDAL is to open nothing.
class CheckedGdalName {
public:
    explicit CheckedGdalName(const std::string& strFileSystemPath);
    ~CheckedGdalName();
    CheckedGdalName(const CheckedGdalName&) = delete;
    CheckedGdalName& operator=(const CheckedGdalName&) = delete;
    // The name to hand GDAL while the object lives; "" when GDAL is to open
    // nothing.
    const std::string& Name() const { return m_strName; }

private:
    std::string m_strName;
    // Files of GDAL's memory file system the name reads, removed with the
    // object.
    std::vector<std::string> m_scratch;
};

// Whether GDAL, given the name as CheckedGdalName hands it on, would read a
// file an open data source of the program uses (ReachesDataSourceFile of
// afx/DataSourceFiles.h): for a path, the file it names; for a virtual
// name, a file of the file system it reads (for an archive, any name its
// path begins with). Reads nothing but a sparse file's description,
// through the checked open.
bool GdalNameReachesDataSourceFile(const std::string& strFileSystemPath);

}  // namespace tv
