// Encodings of stored raster blocks.
#pragma once

class CElemDataEnc {
public:
    // How the cells of one stored block are encoded. A dataset copy passes -1
    // to keep the source's encoding; the codec never receives it.
    enum encType : int {
        encNone = 0,      // the raw cell bytes
        encMiniJpeg = 7,  // the small JPEG codec (24-bit cells)
        encJpeg = 8,      // baseline JPEG without its fixed header (24- and 8-bit cells)
        encGridDEM = 9,   // the grid encoders
        encGridInt = 10,  // the integer-grid encoder
        encZip = 11,      // deflate of the raw cells
        encPng = 12       // PNG
    };
};
