/*
 * Holds a text as one shared style plus a list of anchored strings, and derives its bounds, stored
 * bytes and converted positions from them. MakeText or ReadPayload fills the list, AddSubText
 * extends it and ReShape replaces it with single characters. The header keeps its own copy of the
 * list's size, so a change in the number of sub-texts is followed by SyncHeader. The box is cached
 * too, so changes to style or anchors end in ComputeBounds. Functions that can fail do their
 * checks on arguments or local copies and write the members last, so FALSE leaves the text as it
 * was.
 */
#include "tvgeom/GeoText.h"

#include "tvgeom/GeoBytes.h"
#include "tvgeom/GeoLine.h"
#include "tvgeom/GeomUtil.h"

#include <cmath>

namespace {

// Zero passes for the width but not for the height: ComputeBounds takes the height as cell size
// when the width is 0, so the height must be usable by itself.
bool SizesOk(double dWidth, double dHeight)
{
    return std::isfinite(dWidth) && std::isfinite(dHeight) && dHeight > 0.0 && dWidth >= 0.0;
}

}  // namespace

BOOL CGeoText::MakeText(const CPoint2D& ptAnchor, const CString& strText, double dWidth, double dHeight,
                        unsigned long nColor, const CString& strFontName, long lAngle, unsigned int nAlign, int bBold,
                        int bItalic, int bUnderline, int bStroke, int bOutline, int bShadow, unsigned long nBackColor,
                        long lValue)
{
    if (!SizesOk(dWidth, dHeight) || nAlign > 8 || !tv::Finite(ptAnchor))
        return FALSE;
    // Starts from a default style, not the current one, so settings without an argument here, such
    // as fixed size and opaque, do not carry over from an earlier text.
    CTvTextStyle style;
    style.SetFontName(strFontName);
    style.SetFontWidth(dWidth);
    style.SetFontHeight(dHeight);
    style.SetColor(nColor);
    style.SetBackColor(nBackColor);
    style.SetAngle(lAngle);
    style.SetAlign(nAlign);
    style.SetBold(bBold);
    style.SetItalic(bItalic);
    style.SetUnderline(bUnderline);
    style.SetStroke(bStroke);
    style.SetShowOutline(bOutline);
    style.SetShowShadow(bShadow);
    m_header.m_style = style;
    m_subs.assign(1, SubText{ptAnchor, strText, lValue});
    SyncHeader();
    ComputeBounds();
    return TRUE;
}

BOOL CGeoText::AddSubText(const CPoint2D& pt, const CString& strText, long lValue)
{
    // The first sub-text has to come from MakeText or a read, because those also set the style
    // that a further sub-text shares.
    if (m_subs.empty() || !tv::Finite(pt))
        return FALSE;
    m_subs.push_back(SubText{pt, strText, lValue});
    SyncHeader();
    ComputeBounds();
    return TRUE;
}

BOOL CGeoText::GetSubText(long nIndex, CPoint2D& pt, long& lValue, CString& strText) const
{
    // The range is tested while the index is still signed; a negative value cast to size_t would
    // become a huge one. The output arguments stay untouched on FALSE.
    if (nIndex < 0 || nIndex >= GetSubTextCount())
        return FALSE;
    const SubText& s = m_subs[static_cast<size_t>(nIndex)];
    pt = s.pt;
    lValue = s.value;
    strText = s.text;
    return TRUE;
}

CString CGeoText::GetText() const
{
    CString all;
    // Strings are joined without a separator, so a text that ReShape split into characters still
    // reads as the same string.
    for (const SubText& s : m_subs)
        all += s.text;
    return all;
}

CPoint2D CGeoText::GetAnchorPoint() const
{
    return m_subs.empty() ? CPoint2D() : m_subs.front().pt;
}

BOOL CGeoText::SetAlign(UINT nAlign)
{
    if (!m_header.m_style.SetAlign(nAlign))
        return FALSE;
    // The alignment decides where the box lies around each anchor, so the anchors stay put and the
    // box moves.
    ComputeBounds();
    return TRUE;
}

BOOL CGeoText::SetTextStyle(const CTvTextStyle& style)
{
    if (!SizesOk(style.GetFontWidth(), style.GetFontHeight()) || style.GetAlign() > 8)
        return FALSE;
    m_header.m_style = style;
    ComputeBounds();
    return TRUE;
}

// Only the string and long value of the first sub-text are used; the other sub-texts are dropped.
// Afterwards the first sub-text holds a single character, which is all that a further call would
// find to lay out.
BOOL CGeoText::ReShape(const CGeoLine& guide, int /*nMode*/, long lAngle)
{
    if (m_subs.empty())
        return FALSE;
    const std::vector<CString> chars = tv::SplitChars(m_subs.front().text);
    const double len = guide.GetLength();
    // The negated comparison also turns away a length that is not a number.
    if (chars.empty() || !(len > 0.0))
        return FALSE;
    const long value = m_subs.front().value;
    std::vector<SubText> subs;
    const size_t n = chars.size();
    for (size_t i = 0; i < n; ++i) {
        // Dividing by n - 1 puts the last character on the line's end: three characters on a line
        // of length 10 go to 0, 5 and 10. A single character takes distance 0, which avoids
        // dividing by zero.
        const double d = n == 1 ? 0.0 : len * static_cast<double>(i) / static_cast<double>(n - 1);
        subs.push_back(SubText{guide.FindPointOnLineByDistance(d), chars[i], value});
    }
    m_subs = std::move(subs);
    m_header.m_style.SetAngle(lAngle);
    SyncHeader();
    ComputeBounds();
    return TRUE;
}

// Builds an upright box for each sub-text, turns its four corners about the anchor and collects
// them into one axis-parallel box. Without sub-texts the default rectangle is stored.
void CGeoText::ComputeBounds()
{
    const CTvTextStyle& st = m_header.m_style;
    const double h = st.GetFontHeight();
    const double cell = st.GetFontWidth() > 0.0 ? st.GetFontWidth() : h;
    // Tenths of a degree to radians: 900 gives pi / 2.
    const double angle = static_cast<double>(st.GetAngle()) * tv::kPi / 1800.0;
    const double c = std::cos(angle), s = std::sin(angle);
    const UINT align = st.GetAlign();
    // Alignment splits into a column (left, middle, right) and a row (top, middle, bottom). With y
    // pointing up, 0 hangs the box below and right of the anchor, 4 centres it, and 8 sets it
    // above and left.
    const double col = static_cast<double>(align % 3), row = static_cast<double>(align / 3);
    CRect2D rc;
    bool first = true;
    for (const SubText& sub : m_subs) {
        // One single-byte and one double-byte character make 3 half cells, so with a cell of 10
        // the width is 15.
        const double w = tv::TextHalfCells(sub.text) * cell / 2.0;
        // Corners relative to the anchor before turning.
        const double left = -col * w / 2.0, top = row * h / 2.0;
        const double xs[2] = {left, left + w}, ys[2] = {top - h, top};
        for (double x : xs) {
            for (double y : ys) {
                const CPoint2D p(sub.pt.x + x * c - y * s, sub.pt.y + x * s + y * c);
                tv::GrowBounds(rc, first, CRect2D(p.x, p.y, p.x, p.y));
            }
        }
    }
    SetBounds(rc);
}

void CGeoText::Empty()
{
    // The style survives; only the strings go.
    m_subs.clear();
    SyncHeader();
    ComputeBounds();
}

// Gives the first sub-text's anchor, which need not be the middle of the box.
BOOL CGeoText::GetCenterPoint(CPoint2D& pt) const
{
    if (m_subs.empty())
        return FALSE;
    pt = m_subs.front().pt;
    return TRUE;
}

// Sends the anchors and the size probes through the converter in one array, so a refusal leaves
// the text unchanged. The array holds the anchors first, then the height probe at index
// m_subs.size(), then the width probe if there is one.
BOOL CGeoText::TransformPoints(const tv::PointConverter& convert)
{
    if (m_subs.empty())
        return TRUE;
    const CTvTextStyle& st = m_header.m_style;
    const CPoint2D a = m_subs.front().pt;
    std::vector<CPoint2D> pts;
    for (const SubText& s : m_subs)
        pts.push_back(s.pt);
    // Two more points measure how the conversion scales the sizes.
    pts.emplace_back(a.x, a.y + st.GetFontHeight());
    if (st.GetFontWidth() > 0.0)
        pts.emplace_back(a.x + st.GetFontWidth(), a.y);
    if (!convert(pts.data(), static_cast<long>(pts.size())))
        return FALSE;
    const CPoint2D& a2 = pts[0];
    const double h = tv::Dist(a2, pts[m_subs.size()]);
    // A width of 0 stays 0, so the cell keeps following the converted height.
    const double w = st.GetFontWidth() > 0.0 ? tv::Dist(a2, pts[m_subs.size() + 1]) : 0.0;
    if (!(h > 0.0) || !std::isfinite(h) || !std::isfinite(w))
        return FALSE;
    for (size_t i = 0; i < m_subs.size(); ++i)
        m_subs[i].pt = pts[i];
    m_header.m_style.SetFontHeight(h);
    m_header.m_style.SetFontWidth(w);
    ComputeBounds();
    return TRUE;
}

// The order and widths of the fields are the stored format, and ReadPayload takes them back in the
// same order; a change here needs the same change there.
void CGeoText::WritePayload(tv::ByteWriter& writer) const
{
    const CTvTextStyle& st = m_header.m_style;
    writer.Text(st.GetFontName());
    writer.F64(st.GetFontWidth());
    writer.F64(st.GetFontHeight());
    writer.U32(static_cast<uint32_t>(st.GetColor()));
    writer.U32(static_cast<uint32_t>(st.GetBackColor()));
    writer.I64(st.GetAngle());
    writer.U32(st.GetAlign());
    const uint32_t flags = (st.IsBold() ? 1u : 0u) | (st.IsItalic() ? 2u : 0u) | (st.IsUnderline() ? 4u : 0u) |
                           (st.IsStroke() ? 8u : 0u) | (st.IsShowOutline() ? 16u : 0u) |
                           (st.IsShowShadow() ? 32u : 0u) | (st.IsFixedSize() ? 64u : 0u) |
                           (st.IsOpaque() ? 128u : 0u);
    writer.U32(flags);
    writer.U32(static_cast<uint32_t>(m_subs.size()));
    for (const SubText& s : m_subs) {
        writer.Point(s.pt);
        writer.I64(s.value);
        writer.Text(s.text);
    }
}

// Parses into a local style and list, and takes them over only when the reader is still good,
// nothing is left unread and the values are acceptable.
BOOL CGeoText::ReadPayload(tv::ByteReader& reader)
{
    CTvTextStyle st;
    st.SetFontName(reader.Text());
    st.SetFontWidth(reader.F64());
    st.SetFontHeight(reader.F64());
    st.SetColor(reader.U32());
    st.SetBackColor(reader.U32());
    st.SetAngle(static_cast<long>(reader.I64()));
    const uint32_t align = reader.U32();
    const uint32_t flags = reader.U32();
    st.SetBold(flags & 1u);
    st.SetItalic(flags & 2u);
    st.SetUnderline(flags & 4u);
    st.SetStroke(flags & 8u);
    st.SetShowOutline(flags & 16u);
    st.SetShowShadow(flags & 32u);
    st.SetFixedSize(flags & 64u);
    st.SetOpaque(flags & 128u);
    const uint32_t n = reader.Count(28);
    std::vector<SubText> subs;
    for (uint32_t i = 0; i < n && reader.Ok(); ++i) {
        SubText s;
        s.pt = reader.Point();
        s.value = static_cast<long>(reader.I64());
        s.text = reader.Text();
        subs.push_back(s);
    }
    // The alignment is applied here so that a value the style refuses fails the read. Sizes are
    // checked only when there are sub-texts, so an emptied text can be read back whatever its
    // sizes.
    if (!reader.Ok() || !reader.AtEnd() || !st.SetAlign(align) || (!subs.empty() && !SizesOk(st.GetFontWidth(), st.GetFontHeight())))
        return FALSE;
    m_header.m_style = st;
    m_subs = std::move(subs);
    SyncHeader();
    ComputeBounds();
    return TRUE;
}
