// The byte array the packed R-tree stores itself into.
//
// The base library's CTvByteArrayEx is used when it is there. Until then a
// byte array of the same name stands in; the tree uses nothing of it but the
// byte-array part (GetSize, GetData, SetSize).
#pragma once

#if __has_include("tvbase/TvByteArrayEx.h")
#include "tvbase/TvByteArrayEx.h"
#else
#include "afx/Collections.h"

class CTvByteArrayEx : public CByteArray {
public:
    CTvByteArrayEx() = default;
};
#endif
