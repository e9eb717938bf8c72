/*
 * Serves a linked image in two ways, both drawing on the back end held by m_pSource. SetFileView
 * decodes a scaled window that stays in the source and is what the buffer getters describe.
 * GetScanLine asks the back end directly for one full-resolution row and keeps it in m_row, so the
 * two do not disturb each other. Open comes first, SetOutputBound must succeed before rows are
 * read, and Close puts the file information and the row state back to their defaults.
 */
#include "tvimgio/ImgFileECW.h"

#include "tvbase/ImgScanLine.h"
#include "tvimgio/ImgLinkBackend.h"

#include <algorithm>
#include <cstring>
#include <new>

CImgFileECW::CImgFileECW() : m_pSource(new tv::ImgLinkSource) {}

CImgFileECW::~CImgFileECW() = default;

int CImgFileECW::Open(const CString& strFile)
{
    // Closing first means that a failed open leaves a closed reader with default information, not
    // the figures of the previous file.
    Close();
    if (!m_pSource->Open(strFile))
        return 0;
    tagECWFileInfo info;
    info.nSizeX = m_pSource->GetWidth();
    info.nSizeY = m_pSource->GetHeight();
    info.nBands = m_pSource->GetBandCount();
    double ox, oy, cx, cy;
    // Without a georeference the four locals are left unused, and info keeps the defaults of its
    // struct.
    if (m_pSource->GetBackend()->GetGeoTransform(ox, oy, cx, cy)) {
        info.dOriginX = ox;
        info.dOriginY = oy;
        info.dCellIncrementX = cx;
        info.dCellIncrementY = cy;
    }
    m_info = info;
    return 1;
}

void CImgFileECW::Close()
{
    m_pSource->Close();
    m_info = tagECWFileInfo();
    m_bOutputBound = false;
}

int CImgFileECW::IsOpen() const { return m_pSource->GetBackend() ? 1 : 0; }

int CImgFileECW::GetECWFileInfo(tagECWFileInfo*& pInfo)
{
    pInfo = IsOpen() ? &m_info : nullptr;
    return pInfo ? 1 : 0;
}

const BYTE* CImgFileECW::GetBuffer() const { return m_pSource->GetData(); }
long CImgFileECW::GetBufferWidth() const { return m_pSource->GetWindow().nWidth; }
long CImgFileECW::GetBufferHeight() const { return m_pSource->GetWindow().nHeight; }
long CImgFileECW::GetBufferRowBytes() const { return m_pSource->GetWindow().nRowBytes; }

CRect CImgFileECW::GetBufferCells() const
{
    const tv::ImgLinkWindow& w = m_pSource->GetWindow();
    return CRect(static_cast<int>(w.nLeft), static_cast<int>(w.nTop), static_cast<int>(w.nRight),
                 static_cast<int>(w.nBottom));
}

void CImgFileECW::ReleaseCacheBuffer() { m_pSource->Release(); }

int CImgFileECW::SetFileView(const CRect& rcView, long nOutWidth, long nOutHeight, const int* /*pBands*/,
                             int /*nBands*/)
{
    // The caller's rectangle is const and may have its edges reversed, so a copy is put in order:
    // (100, 0, 20, 50) becomes (20, 0, 100, 50).
    CRect r = rcView;
    r.NormalizeRect();
    return m_pSource->Decode(r.left, r.top, r.right, r.bottom, nOutWidth, nOutHeight);
}

int CImgFileECW::SetOutputBound()
{
    // IsOpen is tested first because GetBackend returns null for a closed source.
    m_bOutputBound = IsOpen() && m_pSource->GetBackend()->BeginRows();
    return m_bOutputBound ? 1 : 0;
}

int CImgFileECW::GetScanLine(long nRow, CImgScanLine& line)
{
    tv::ImgLinkBackend* backend = m_pSource->GetBackend();
    if (!backend || !m_bOutputBound || nRow < 0 || nRow >= m_info.nSizeY || (m_info.nBands != 1 && m_info.nBands != 3))
        return 0;
    const long w = m_info.nSizeX;
    const ImgPixelFormat format = m_info.nBands == 1 ? ipf8Bit : ipf24Bit;
    const long bytes = CImgScanLine::RowBytes(format, w);
    // The size of one row is checked before the decode, so that an over-wide image is refused
    // before memory is taken for it.
    if (tv::ImgLinkWindowBytes(w, 1, m_info.nBands) > tv::kMaxImgLinkWindowBytes)
        return 0;
    try {
        // The row is decoded aside: the view's window stays as it is.
        tv::ImgLinkWindow& row = m_row;
        // The copy below takes a full row of bytes out of row.aBytes, so a decode that came back
        // in another size has to be turned away here.
        if (!backend->Decode(0, nRow, w, nRow + 1, w, 1, row) || !tv::NormalizeImgLinkWindow(row, m_info.nBands) ||
            row.nWidth != w || row.nHeight != 1)
            return 0;
        if ((line.GetSize() < bytes && !line.SetSize(bytes)) || !line.SetByteCount(bytes))
            return 0;
        line.SetPixelFormat(format);
        line.SetCellCount(w);
        std::memcpy(line.GetData(), row.aBytes.data(), static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}
