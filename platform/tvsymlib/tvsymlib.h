// The symbol library: point symbols made of strokes.
#pragma once

#include "tvsymlib/TvSymbol.h"
