// GDAL's drivers for the readers of tvimgio. Private to the library.
#pragma once

namespace tv {

// Registers GDAL's drivers once per process and silences GDAL's own error
// printing: the readers report their failures through their results.
void RegisterGdalDrivers();

}  // namespace tv
