// The Chinese geocoder shell: an address index with one operation of its
// own, WholeSearch, which reads a GB2312 text file of one address per line
// and cuts every line of two or more bytes with the index's maximum-matching
// segmenter and dictionary. Lines of any length are read; a carriage return
// before the line feed is dropped. The cuts are not kept: the operation
// tells only whether the file could be read, and changes nothing.
#pragma once

#include "geocoding/TvAddressData.h"

class CTvGeocodeCHS : public CTvAddressData {
public:
    CTvGeocodeCHS();
    ~CTvGeocodeCHS() override;

    // 1 when the file was read to its end, 0 when it cannot be opened. The
    // second argument is not used.
    int WholeSearch(const char* pszFile, int nFlag = 0);
};
