// The projection library: coordinate systems, their parts, translators and
// geodesic measures.
#pragma once

#include "tvproj/TvPJParams.h"
#include "tvproj/TvPJObject.h"
#include "tvproj/TvPJSpheroid.h"
#include "tvproj/TvPJDatum.h"
#include "tvproj/TvPJGeoCoordSys.h"
#include "tvproj/TvPJCoordSys.h"
#include "tvproj/TvPJTranslator.h"
