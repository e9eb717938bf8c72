// GDAL's drivers for the readers of tvimgio. Private to the library.
#pragma once

#include <string>

namespace tv {

// Registers GDAL's drivers once per process and silences GDAL's own error
// printing: the readers report their failures through their results.
void RegisterGdalDrivers();

// Why GDAL is not to be given a name a caller gave (as the file system
// names it), or null when it may be: GDAL's network file systems read no
// local file, so a name that has one of them ("/vsicurl/", "/vsicurl?url=",
// their "_streaming" forms, "/vsiwebhdfs/", also nested in another
// system's name) read a URL of a local file ("file:", in any case, escaped
// or not) or a file of HTTP headers ("header_file=") is refused. Such a
// name is refused before GDAL sees it, so nothing waits on it (a pipe
// named by such a URL included). Any other name, a path or one of GDAL's
// virtual file systems ("/vsizip/", "/vsigzip/", "/vsimem/", ...), GDAL
// reads as it reads it.
const char* RefusedGdalName(const std::string& strFileSystemPath);

}  // namespace tv
