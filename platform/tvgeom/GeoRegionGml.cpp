// GML form of a region: "gml:Polygon" written by ToGML and read by FromGML.
#include "tvgeom/GeoRegion.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// Shortest text that reads back as the same double, whatever the locale.
void AppendNumber(std::string& out, double v)
{
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so 32 are enough. No terminator is written, which is why the end pointer is used for the
    // append.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

std::string_view Trim(std::string_view s)
{
    const char* ws = " \t\r\n";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string_view::npos)
        return {};
    const size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

bool ParseNumber(std::string_view s, double& v)
{
    s = Trim(s);
    // from_chars does not accept a leading plus sign, so it is removed here and "+5" reads as 5.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    // The whole piece must be used up: "12abc" stops at the "a" and is refused.
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    // "nan" and "inf" read as numbers but are no coordinates.
    return res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(v);
}

bool IsSep(char c, std::string_view seps)
{
    return seps.find(c) != std::string_view::npos;
}

// Splits text at any of the separator characters, dropping empty pieces.
std::vector<std::string_view> Split(std::string_view s, std::string_view seps)
{
    // The pieces are views into s, so the text behind it must outlive the result. The separators
    // are not referred to afterwards and may be a temporary.
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsSep(s[i], seps))
            ++i;
        size_t j = i;
        while (j < s.size() && !IsSep(s[j], seps))
            ++j;
        // Runs of separators leave nothing between them, so "1,2  3,4" split at blanks gives just
        // "1,2" and "3,4".
        if (j > i)
            out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// A very small reader of the element tree: start tags, end tags and text.
// Comments, processing instructions and declarations are passed over.
struct Tag {
    // Matching on the local name lets a document use any prefix, or none, for the GML namespace.
    std::string name;  // without its prefix
    std::string attrs;
    bool end = false;
    bool empty = false;
};

class Scanner {
public:
    explicit Scanner(std::string_view s) : m_s(s) {}

    // The next tag; text before it goes to *pText. False at the end or on
    // broken markup.
    bool Next(Tag& tag, std::string* pText)
    {
        // Loops until a real tag turns up. Text is appended across skipped markup, so a comment in
        // the middle of a coordinate list does not cut the list short.
        for (;;) {
            const size_t lt = m_s.find('<', m_pos);
            if (lt == std::string_view::npos) {
                if (pText)
                    pText->append(m_s.substr(m_pos));
                m_pos = m_s.size();
                return false;
            }
            if (pText)
                pText->append(m_s.substr(m_pos, lt - m_pos));
            // Comments are tested before the general "<!" case, because they may contain ">" and
            // end only at "-->".
            if (m_s.compare(lt, 4, "<!--") == 0) {
                const size_t e = m_s.find("-->", lt + 4);
                if (e == std::string_view::npos)
                    return Broken();
                m_pos = e + 3;
                continue;
            }
            if (m_s.compare(lt, 2, "<?") == 0 || m_s.compare(lt, 2, "<!") == 0) {
                const size_t e = m_s.find('>', lt);
                if (e == std::string_view::npos)
                    return Broken();
                m_pos = e + 1;
                continue;
            }
            const size_t gt = m_s.find('>', lt);
            if (gt == std::string_view::npos)
                return Broken();
            std::string_view body = m_s.substr(lt + 1, gt - lt - 1);
            m_pos = gt + 1;
            tag = Tag();
            if (!body.empty() && body.front() == '/') {
                tag.end = true;
                body.remove_prefix(1);
            }
            if (!body.empty() && body.back() == '/') {
                tag.empty = true;
                body.remove_suffix(1);
            }
            // The name runs up to the first white space; the rest, with its leading blank, is kept
            // raw for Attr to search.
            const size_t ws = body.find_first_of(" \t\r\n");
            std::string_view qname = body.substr(0, ws);
            tag.attrs = ws == std::string_view::npos ? std::string() : std::string(body.substr(ws));
            const size_t colon = qname.find(':');
            tag.name = std::string(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
            return !tag.name.empty() || Broken();
        }
    }
    bool Ok() const { return m_ok; }

private:
    bool Broken()
    {
        // Going to the end as well as clearing m_ok makes every later Next return false, so
        // scanning cannot resume in the middle of broken markup.
        m_ok = false;
        m_pos = m_s.size();
        return false;
    }

    std::string_view m_s;
    size_t m_pos = 0;
    bool m_ok = true;
};

// The value of an attribute (any prefix), or the fallback.
std::string Attr(const std::string& attrs, const char* name, const char* fallback)
{
    const std::string key = std::string(name) + "=";
    size_t at = 0;
    while ((at = attrs.find(key, at)) != std::string::npos) {
        // The name must start the text or follow a blank, tab or colon. Otherwise a search for
        // "ts" would also match the tail of a longer name such as "cts".
        const bool start = at == 0 || attrs[at - 1] == ' ' || attrs[at - 1] == ':' || attrs[at - 1] == '\t';
        const size_t q = at + key.size();
        if (start && q < attrs.size() && (attrs[q] == '"' || attrs[q] == '\'')) {
            // The value ends at the same kind of quote that opened it, so the other kind may
            // appear inside.
            const size_t e = attrs.find(attrs[q], q + 1);
            if (e != std::string::npos)
                return attrs.substr(q + 1, e - q - 1);
        }
        at = q;
    }
    return fallback;
}

// "x,y x,y" with the separators of the element (decimal point only).
bool ReadCoordinates(std::string_view text, const std::string& attrs, std::vector<CPoint2D>& ring)
{
    const std::string cs = Attr(attrs, "cs", ",");
    const std::string ts = Attr(attrs, "ts", " ");
    const std::string dec = Attr(attrs, "decimal", ".");
    if (dec != "." || cs.empty() || ts.empty())
        return false;
    // A blank separator stands for any white space.
    const char* ws = " \t\r\n";
    // When the separator holds nothing but white space, the full set of blanks is used instead, so
    // line breaks between tuples work as well as spaces.
    const bool blankTs = ts.find_first_not_of(ws) == std::string::npos;
    const bool blankCs = cs.find_first_not_of(ws) == std::string::npos;
    for (std::string_view tuple : Split(text, blankTs ? std::string(ws) : ts)) {
        tuple = Trim(tuple);
        if (tuple.empty())
            continue;
        std::vector<std::string_view> xy = Split(tuple, blankCs ? std::string(ws) : cs);
        double x, y;
        // A third value is allowed but dropped without being parsed: "1,2,3" gives the point (1,
        // 2).
        if (xy.size() < 2 || xy.size() > 3 || !ParseNumber(xy[0], x) || !ParseNumber(xy[1], y))
            return false;
        ring.emplace_back(x, y);
    }
    return true;
}

// Blank-separated numbers taken two at a time (three with srsDimension 3).
bool ReadPosList(std::string_view text, const std::string& attrs, std::vector<CPoint2D>& ring)
{
    const std::string dim = Attr(attrs, "srsDimension", "2");
    const size_t step = dim == "3" ? 3 : dim == "2" ? 2 : 0;
    std::vector<std::string_view> nums = Split(text, " \t\r\n");
    // The test for step 0 must come first, since it keeps the remainder from dividing by zero. Six
    // numbers make three points with step 2, or two points with step 3, where each third number is
    // skipped.
    if (step == 0 || nums.size() % step != 0)
        return false;
    for (size_t i = 0; i < nums.size(); i += step) {
        double x, y;
        if (!ParseNumber(nums[i], x) || !ParseNumber(nums[i + 1], y))
            return false;
        ring.emplace_back(x, y);
    }
    return true;
}

// One point: two or three blank-separated numbers.
bool ReadPos(std::string_view text, std::vector<CPoint2D>& ring)
{
    std::vector<std::string_view> nums = Split(text, " \t\r\n");
    double x, y, z;
    // A third number must be readable, although only x and y are kept.
    if (nums.size() < 2 || nums.size() > 3 || !ParseNumber(nums[0], x) || !ParseNumber(nums[1], y) ||
        (nums.size() == 3 && !ParseNumber(nums[2], z)))
        return false;
    ring.emplace_back(x, y);
    return true;
}

}  // namespace

CString CGeoRegion::ToGML() const
{
    std::string out = "<gml:Polygon>";
    // Offset of the current ring in m_points, moved on by the ring's count after each one. The
    // rings are stored closed, so the repeated first point is written too and reading the text
    // back adds none.
    long start = 0;
    for (long k = 0; k < GetSubCount(); ++k) {
        const char* boundary = k == 0 ? "gml:outerBoundaryIs" : "gml:innerBoundaryIs";
        out += "<";
        out += boundary;
        out += "><gml:LinearRing><gml:coordinates>";
        for (long i = 0; i < m_counts[static_cast<size_t>(k)]; ++i) {
            const CPoint2D& p = m_points[static_cast<size_t>(start + i)];
            if (i > 0)
                out += ' ';
            AppendNumber(out, p.x);
            out += ',';
            AppendNumber(out, p.y);
        }
        out += "</gml:coordinates></gml:LinearRing></";
        out += boundary;
        out += ">";
        start += m_counts[static_cast<size_t>(k)];
    }
    out += "</gml:Polygon>";
    return CString(out);
}

BOOL CGeoRegion::FromGML(const CString& strGML)
{
    Scanner scan(strGML.Str());
    Tag tag;
    // Find the polygon.
    bool found = false;
    // Stops at the first polygon, whatever encloses it; anything after its end is not read.
    while (scan.Next(tag, nullptr)) {
        if (!tag.end && tag.name == "Polygon") {
            found = true;
            break;
        }
    }
    if (!found)
        return FALSE;
    // Rings are collected here and reach the region only through Assign at the end, so a failure
    // at any point before leaves the region unchanged.
    std::vector<CPoint2D> pts;
    std::vector<long> counts;
    // A self-closed polygon has no content to walk, so it goes straight on with no rings and makes
    // the region empty.
    if (!tag.empty) {
        // Counts the open elements, starting with the polygon itself; its end tag brings the count
        // to 0 and ends the loop.
        int depth = 1;
        std::vector<CPoint2D> ring;
        bool inRing = false;
        while (depth > 0) {
            std::string text;
            if (!scan.Next(tag, &text))
                return FALSE;  // the polygon never ends
            if (tag.end) {
                --depth;
                if (tag.name == "LinearRing" && inRing) {
                    std::vector<CPoint2D> closed;
                    // Closes the ring if needed and rejects one with fewer than three points,
                    // including one that had no coordinates at all.
                    if (!ClosedRing(ring.data(), static_cast<long>(ring.size()), closed))
                        return FALSE;
                    counts.push_back(static_cast<long>(closed.size()));
                    pts.insert(pts.end(), closed.begin(), closed.end());
                    inRing = false;
                }
                continue;
            }
            if (tag.name == "LinearRing") {
                ring.clear();
                inRing = !tag.empty;
                if (tag.empty)
                    return FALSE;
            } else if (inRing && (tag.name == "coordinates" || tag.name == "posList" || tag.name == "pos")) {
                if (tag.empty)
                    return FALSE;
                std::string body;
                Tag close;
                // Reads up to the matching end tag, so a nested element among the coordinates is
                // refused.
                if (!scan.Next(close, &body) || !close.end || close.name != tag.name)
                    return FALSE;
                bool ok;
                if (tag.name == "coordinates")
                    ok = ReadCoordinates(body, tag.attrs, ring);
                else if (tag.name == "posList")
                    ok = ReadPosList(body, tag.attrs, ring);
                else
                    ok = ReadPos(body, ring);
                if (!ok)
                    return FALSE;
                // Neither the start nor the end of this element was counted, so the depth stays
                // balanced.
                continue;  // its end tag was taken here
            }
            // A self-closed element brings no end tag and must not raise the depth.
            if (!tag.empty)
                ++depth;
        }
    }
    if (!scan.Ok())
        return FALSE;
    Assign(std::move(pts), std::move(counts));
    return TRUE;
}
