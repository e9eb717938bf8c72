// GDAL's drivers for the readers of tvimgio. Private to the library.
#pragma once

#include <string>

namespace tv {

// Registers GDAL's drivers once per process and silences GDAL's own error
// printing: the readers report their failures through their results.
void RegisterGdalDrivers();

// The name under which GDAL opens a file (as the file system names it) so
// that every file GDAL opens for it, its side files included (world files,
// headers, ".aux.xml", overviews, masks), is opened through the platform's
// checked open (afx/DataSourceFiles.h): a file an open data source of the
// program uses is never opened. GDAL sees the file system as it is
// otherwise: the same names, listings and sizes.
std::string CheckedGdalName(const std::string& strFileSystemPath);

}  // namespace tv
