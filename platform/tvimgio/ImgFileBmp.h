// The reader of BMP image files (1, 4, 8, 24 and 32 bits per cell).
#pragma once

#include "tvimgio/ImgFile.h"

class CImgFileBmp : public CImgFile {
public:
    // Opens a BMP file and reads the row order from its header (a negative
    // height marks rows stored top-down).
    int OpenForRead(const CString& strFile) override;

protected:
    const char* DriverName() const override { return "BMP"; }
};
