// The transfers that the raster painters share (block painting and the
// linked-image painters): where a bitmap goes on the target, and the
// memory-bitmap path that blends it with an opacity. Private to the library.
#pragma once

#include "afx/Dc.h"

namespace tv {
namespace paint {

// Switches a target to device units (MM_TEXT, both origins at 0) for the
// length of a transfer and restores its whole mapping afterwards.
class DeviceUnits {
public:
    explicit DeviceUnits(CDC* pDC)
        : m_pDC(pDC),
          m_nMode(pDC->GetMapMode()),
          m_winOrg(pDC->GetWindowOrg()),
          m_vpOrg(pDC->GetViewportOrg()),
          m_winExt(pDC->GetWindowExt()),
          m_vpExt(pDC->GetViewportExt())
    {
        pDC->SetMapMode(MM_TEXT);
        pDC->SetWindowOrg(0, 0);
        pDC->SetViewportOrg(0, 0);
    }
    ~DeviceUnits()
    {
        m_pDC->SetMapMode(m_nMode);
        if (m_nMode != MM_TEXT) {
            m_pDC->SetWindowExt(m_winExt);
            m_pDC->SetViewportExt(m_vpExt);
        }
        m_pDC->SetWindowOrg(m_winOrg);
        m_pDC->SetViewportOrg(m_vpOrg);
    }
    DeviceUnits(const DeviceUnits&) = delete;
    DeviceUnits& operator=(const DeviceUnits&) = delete;

private:
    CDC* m_pDC;
    int m_nMode;
    CPoint m_winOrg, m_vpOrg;
    CSize m_winExt, m_vpExt;
};

// Where a block goes on the target and which of its cells are taken.
struct Placement {
    int X = 0, Y = 0, DW = 0, DH = 0;  // target logical units, y up
    int SX = 0, SY = 0, SW = 0, SH = 0;  // cells inside the block
};

// A bitmap ready for transfer: its cells, the header that describes them
// and, for transparent cells, a mask that is white where the target shows
// through.
struct Bits {
    const BYTE* data = nullptr;
    const BITMAPINFO* bmi = nullptr;
    const BYTE* mask = nullptr;  // same header as data (24 bits)
    const BITMAPINFO* maskBmi = nullptr;
};

// The memory-bitmap path: the bits are drawn into a bitmap of the target's
// mapping and blended onto the target with the opacity. bImage: images
// grow the device size when its back-converted size falls below the
// logical size, grids and composites only when it falls below it by more
// than one. bUnstretched: the bits are already at device size (the shrunk
// composite) and are set, not stretched. A bitmap that cannot be made is
// caught on the error object and nothing is painted.
void BlendThroughMemory(CDC* pDC, const Bits& bits, Placement p, long lOpacity, bool bImage, bool bUnstretched);

}  // namespace paint
}  // namespace tv
