/*
 * Paints a bitmap with an opacity by way of a temporary one. The target size is first rounded to
 * whole pixels, the bits are drawn into a memory bitmap of that size under the target's mapping,
 * and the result is blended in device units.
 */
#include "raster/RasterPaintTransfer.h"

#include "afx/WinApi.h"
#include "tvbase/TvErrorMsg.h"
#include "tvfilllib/TvEspecialFill.h"

namespace tv {
namespace paint {

namespace {

void CatchLastError() { TvGetErrorMsgObj()->CatchLastError(); }

// Gives a memory context the target's mapping: map mode and extents, so one
// logical unit covers as many pixels in both.
void MatchMapping(CDC& mem, CDC* pDC)
{
    mem.SetMapMode(pDC->GetMapMode());
    if (pDC->GetMapMode() != MM_TEXT) {
        mem.SetWindowExt(pDC->GetWindowExt());
        mem.SetViewportExt(pDC->GetViewportExt());
    }
}

}  // namespace

void BlendThroughMemory(CDC* pDC, const Bits& bits, Placement p, long lOpacity, bool bImage, bool bUnstretched)
{
    const int setW = p.DW, setH = p.DH;  // the size of unstretched bits
    CSize dev(p.DW, p.DH);
    pDC->LPtoDP(&dev);
    CSize back = dev;
    pDC->DPtoLP(&back);
    const int slack = bImage ? 0 : 1;
    // With 4 units per pixel, 9 units round to 2 pixels, which cover 8: an image grows to 3 pixels
    // (12 units), while a grid, allowed one unit of slack, stays at 2.
    if (back.cx < p.DW - slack)
        ++dev.cx;
    if (back.cy < p.DH - slack)
        ++dev.cy;
    back = dev;
    pDC->DPtoLP(&back);
    p.DW = back.cx;
    p.DH = back.cy;

    if (dev.cx <= 0 || dev.cy <= 0)
        return;
    CDC mem;
    CBitmap bmp;
    if (!mem.CreateCompatibleDC(pDC) || !bmp.CreateCompatibleBitmap(pDC, dev.cx, dev.cy)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        CatchLastError();
        return;
    }
    CBitmap* pOld = mem.SelectObject(&bmp);
    MatchMapping(mem, pDC);
    // Puts the block's top left corner, y being up, on the bitmap's pixel (0, 0).
    mem.SetWindowOrg(p.X, p.Y + p.DH);
    mem.SetStretchBltMode(COLORONCOLOR);
    int drawn;
    if (bUnstretched)
        drawn = mem.SetDIBitsToDevice(p.X, p.Y + p.DH, static_cast<DWORD>(setW), static_cast<DWORD>(setH), 0, 0, 0,
                                      static_cast<UINT>(setH), bits.data, bits.bmi, DIB_RGB_COLORS);
    else
        drawn = mem.StretchDIBits(p.X, p.Y, p.DW + 3, p.DH + 3, p.SX, p.SY, p.SW, p.SH, bits.data, bits.bmi,
                                  DIB_RGB_COLORS, SRCCOPY);
    if (drawn == 0)
        CatchLastError();
    // GDI cannot select a bitmap into two contexts at once, nor delete a selected one.
    mem.SelectObject(pOld);

    // Converted while the target's own mapping still holds; DeviceUnits replaces it below.
    CPoint corner(p.X, p.Y + p.DH);
    pDC->LPtoDP(&corner);
    if (drawn != 0) {
        DeviceUnits device(pDC);
        CTvEspecialFill::TransparentBitblt(pDC, &bmp, corner.x, corner.y, dev.cx, dev.cy, lOpacity);
    }
    bmp.DeleteObject();
    mem.DeleteDC();
}

}  // namespace paint
}  // namespace tv
