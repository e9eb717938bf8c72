// Coordinate systems and their XML form.
//
// XML layout written by ToXML (numbers in the C locale, shortest form that
// reads back to the same double; elements in this order):
//
//   <tvl:PJCoordSys tvl:Version="20050301">
//     <tvl:Name>name of the system</tvl:Name>
//     <tvl:Type>0 planar | 1 geographic | -1 projected</tvl:Type>
//     <tvl:Units>coordinate unit code</tvl:Units>
//     <tvl:DistUnits>distance unit code</tvl:DistUnits>
//     <tvl:GeoCoordSys>
//       <tvl:Type>geographic system code</tvl:Type>
//       <tvl:Name>...</tvl:Name>                         (20050301)
//       <tvl:Datum>                                      (20050301)
//         <tvl:Type>datum code</tvl:Type>
//         <tvl:Name>...</tvl:Name>
//         <tvl:Spheroid>
//           <tvl:Type>spheroid code</tvl:Type>
//           <tvl:Name>...</tvl:Name>
//           <tvl:Axis>semi-major axis, metres</tvl:Axis>
//           <tvl:Flatten>flattening</tvl:Flatten>
//         </tvl:Spheroid>
//       </tvl:Datum>
//     </tvl:GeoCoordSys>
//     <tvl:Projection>                                   (projected systems)
//       <tvl:Type>projection code</tvl:Type>
//       <tvl:Name>...</tvl:Name>                         (20050301)
//     </tvl:Projection>
//     <tvl:Params>                                       (projected systems)
//       <tvl:FalseEasting/> <tvl:FalseNorthing/> <tvl:CentralMeridian/>
//       <tvl:CentralParallel/> <tvl:StandardParallel1/>
//       <tvl:StandardParallel2/> <tvl:ScaleFactor/>
//     </tvl:Params>
//   </tvl:PJCoordSys>
//
// The layout of 20031211 is the same without the elements marked 20050301,
// and with tvl:Version="20031211". The reader goes by the codes alone, so it
// takes both layouts; it matches element names without their prefix.
#include "tvproj/TvPJCoordSys.h"

#include "tvproj/TvPJHandle.h"
#include "tvproj/TvPJTables.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kVersionOld = 20031211;
const int kVersionCurrent = 20050301;
const long kMetre = 10000;

// ---- XML helpers -----------------------------------------------------------

class StringWriter : public pugi::xml_writer {
public:
    // pugixml may hand the document over in several pieces, so each one is appended.
    void write(const void* data, size_t size) override { m_text.append(static_cast<const char*>(data), size); }
    std::string m_text;
};

// Markup characters such as & in pszText are escaped by pugixml when the document is saved, so
// callers pass plain text.
void AddText(pugi::xml_node parent, const char* pszName, const char* pszText)
{
    parent.append_child(pszName).append_child(pugi::node_pcdata).set_value(pszText);
}

void AddNumber(pugi::xml_node parent, const char* pszName, double d)
{
    AddText(parent, pszName, tv::FormatNumber(d).c_str());
}

void AddInteger(pugi::xml_node parent, const char* pszName, long n)
{
    AddText(parent, pszName, std::to_string(n).c_str());
}

// The element's name without a namespace prefix.
const char* LocalName(const pugi::xml_node& node)
{
    const char* psz = node.name();
    const char* colon = std::strchr(psz, ':');
    return colon ? colon + 1 : psz;
}

// Looks at direct children only, which keeps the system's own Type apart from the Type elements
// nested in GeoCoordSys, Datum and Projection. With no match it returns a null node, whose
// child_value is an empty string.
pugi::xml_node Child(const pugi::xml_node& parent, const char* pszLocalName)
{
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && std::strcmp(LocalName(n), pszLocalName) == 0)
            return n;
    return pugi::xml_node();
}

// The first element of that local name, depth first.
pugi::xml_node FindElement(const pugi::xml_node& parent, const char* pszLocalName)
{
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element)
            continue;
        if (std::strcmp(LocalName(n), pszLocalName) == 0)
            return n;
        pugi::xml_node found = FindElement(n, pszLocalName);
        if (found)
            return found;
    }
    return pugi::xml_node();
}

bool ReadInteger(const pugi::xml_node& parent, const char* pszName, long& n)
{
    pugi::xml_node node = Child(parent, pszName);
    return node && tv::ParseInteger(node.child_value(), n);
}

// A missing element keeps d; one that is not a number fails.
bool ReadOptionalNumber(const pugi::xml_node& parent, const char* pszName, double& d)
{
    pugi::xml_node node = Child(parent, pszName);
    return !node || tv::ParseNumber(node.child_value(), d);
}

}  // namespace

// ---- construction ----------------------------------------------------------

CTvPJCoordSys::CTvPJCoordSys()
    : m_nType(ctPlanar), m_nUnits(kMetre), m_nDistUnits(kMetre), m_nPrepared(0)
{
}

// The operation is left out because PJHandle cannot be copied; m_nPrepared 0 sends the new object
// through Prepare when it first projects.
CTvPJCoordSys::CTvPJCoordSys(const CTvPJCoordSys& other)
    : m_nType(other.m_nType),
      m_strName(other.m_strName),
      m_nUnits(other.m_nUnits),
      m_nDistUnits(other.m_nDistUnits),
      m_gcs(other.m_gcs),
      m_projection(other.m_projection),
      m_params(other.m_params),
      m_nPrepared(0)
{
}

CTvPJCoordSys& CTvPJCoordSys::operator=(const CTvPJCoordSys& other)
{
    if (this != &other) {
        m_nType = other.m_nType;
        m_strName = other.m_strName;
        m_nUnits = other.m_nUnits;
        m_nDistUnits = other.m_nDistUnits;
        m_gcs = other.m_gcs;
        m_projection = other.m_projection;
        m_params = other.m_params;
        ResetOperation();
    }
    return *this;
}

CTvPJCoordSys::~CTvPJCoordSys() = default;

// The pointer and the state go together: Prepare answers from m_nPrepared alone once it is set, so
// clearing just the pointer would let ProjectPoint and Project dereference null.
void CTvPJCoordSys::ResetOperation()
{
    m_pOperation.reset();
    m_nPrepared = 0;
}

// ---- definition ------------------------------------------------------------

BOOL CTvPJCoordSys::SetPlanar(long nUnits)
{
    // The test stands before the first assignment, so a refused unit changes nothing. m_gcs is
    // left as it was: a system that was on Beijing 1954 still returns it from GetGCS.
    if (nUnits <= 0)
        return FALSE;
    m_nType = ctPlanar;
    m_strName.Empty();
    m_nUnits = nUnits;
    m_nDistUnits = nUnits;
    m_projection = CTvPJObject();
    m_params = CTvPJParams();
    ResetOperation();
    return TRUE;
}

BOOL CTvPJCoordSys::SetEarth(const CTvPJGeoCoordSys& gcs, long nDistUnits)
{
    if (nDistUnits < 0)
        return FALSE;
    m_nType = ctEarth;
    m_gcs = gcs;
    m_strName = gcs.GetName();
    m_nUnits = 0;
    m_nDistUnits = nDistUnits == 0 ? kMetre : nDistUnits;
    m_projection = CTvPJObject();
    m_params = CTvPJParams();
    ResetOperation();
    return TRUE;
}

BOOL CTvPJCoordSys::Set(const CString& strName, const CTvPJGeoCoordSys& gcs, const CTvPJObject& projection,
                        const CTvPJParams& params, long nUnits)
{
    // Checks just the unit and the projection code; the parameters first meet PROJ in Prepare, so
    // TRUE here does not promise that points can be projected.
    if (nUnits <= 0 || !tv::FindProjection(projection.GetType()))
        return FALSE;
    m_nType = ctProjected;
    m_strName = strName;
    m_gcs = gcs;
    m_projection = projection;
    m_params = params;
    m_nUnits = nUnits;
    m_nDistUnits = nUnits;
    ResetOperation();
    return TRUE;
}

long CTvPJCoordSys::GetUnits() const
{
    return m_nType == ctEarth ? 0 : m_nUnits;
}

BOOL CTvPJCoordSys::Create()
{
    // Dropping the earlier result forces a new attempt, even after a refusal; IsValid answers from
    // the stored one.
    ResetOperation();
    return Prepare() ? TRUE : FALSE;
}

BOOL CTvPJCoordSys::IsValid() const
{
    return Prepare() ? TRUE : FALSE;
}

bool CTvPJCoordSys::Prepare() const
{
    // These kinds succeed with m_pOperation still null, so a caller must test the type before
    // using the operation.
    if (m_nType != ctProjected)
        return true;
    if (m_nPrepared != 0)
        return m_nPrepared > 0;
    // Recorded ahead of the work so that each early return below leaves a refusal behind; later
    // calls then return false without asking PROJ again until ResetOperation runs.
    m_nPrepared = -1;
    const tv::ProjectionDef* proj = tv::FindProjection(m_projection.GetType());
    const tv::GeoCoordSysDef* gcs = tv::FindGeoCoordSys(m_gcs.GetType());
    if (!proj || !gcs || m_nUnits <= 0)
        return false;
    std::string def = tv::ProjectionPipeline(*proj, m_params, *gcs);
    if (def.empty())
        return false;
    // The handle stays local until PROJ has accepted the definition, so m_pOperation is set just
    // when m_nPrepared is 1.
    std::unique_ptr<tv::PJHandle> op(new tv::PJHandle());
    if (!op->CreateFromDefinition(def))
        return false;
    m_pOperation = std::move(op);
    m_nPrepared = 1;
    return true;
}

// ---- points ----------------------------------------------------------------

bool CTvPJCoordSys::ProjectPoint(double& x, double& y, bool bInverse) const
{
    // PROJ works in metres on the plane side, so the unit is applied before an inverse and after a
    // forward transformation. With a scale of 0.3048, a forward result of 304.8 m becomes 1000
    // units, and 1000 units go into the inverse as 304.8.
    const double scale = tv::MetresPerUnit(m_nUnits);
    if (bInverse) {
        double u = x * scale, v = y * scale;
        if (!m_pOperation->Transform(u, v, true))
            return false;
        x = u;
        y = v;
    } else {
        double u = x, v = y;
        if (!m_pOperation->Transform(u, v, false))
            return false;
        x = u / scale;
        y = v / scale;
    }
    return true;
}

BOOL CTvPJCoordSys::Project(CPoint2D* pPoints, long nCount, bool bInverse) const
{
    if (nCount < 0 || (nCount > 0 && !pPoints))
        return FALSE;
    if (m_nType != ctProjected)
        return TRUE;
    if (!Prepare())
        return FALSE;
    // Tested after Prepare, so that an empty array still gives FALSE for a projection that PROJ
    // refuses, and before the address of pPoints[0] is taken.
    if (nCount == 0)
        return TRUE;
    // One PROJ call for the whole array, with the coordinate unit applied
    // around it (plane coordinates are metres inside PROJ). A point that
    // cannot be projected gets its values back.
    const size_t n = static_cast<size_t>(nCount);
    const double scale = tv::MetresPerUnit(m_nUnits);
    // TransformArray writes in place and the inverse scales beforehand, so the originals have to
    // be saved first for the points that fail.
    std::vector<CPoint2D> keep(pPoints, pPoints + n);
    if (bInverse) {
        for (size_t i = 0; i < n; ++i) {
            pPoints[i].x *= scale;
            pPoints[i].y *= scale;
        }
    }
    // Both coordinates are members of the same struct, so its size is the stride from one x, or
    // one y, to the next. On failure the whole array goes back, since an inverse call has already
    // scaled it.
    if (!m_pOperation->TransformArray(&pPoints[0].x, &pPoints[0].y, sizeof(CPoint2D), n, bInverse)) {
        std::copy(keep.begin(), keep.end(), pPoints);
        return FALSE;
    }
    BOOL bAll = TRUE;
    for (size_t i = 0; i < n; ++i) {
        CPoint2D& p = pPoints[i];
        // The original is tested too, so a point that came in as NaN or infinity counts as failed
        // whatever PROJ returned for it.
        if (!std::isfinite(keep[i].x) || !std::isfinite(keep[i].y) || !std::isfinite(p.x) || !std::isfinite(p.y)) {
            p = keep[i];
            // One failed point makes the result FALSE, but the others are still converted: of
            // three points with a bad second, the first and third hold new values and the second
            // its old ones.
            bAll = FALSE;
        } else if (!bInverse) {
            p.x /= scale;
            p.y /= scale;
        }
    }
    return bAll;
}

BOOL CTvPJCoordSys::Forward(CPoint2D* pPoints, long nCount) const
{
    return Project(pPoints, nCount, false);
}

BOOL CTvPJCoordSys::Inverse(CPoint2D* pPoints, long nCount) const
{
    return Project(pPoints, nCount, true);
}

// ---- XML -------------------------------------------------------------------

CString CTvPJCoordSys::ToXML(int nVersion) const
{
    // Versions between the two count as old: 20040101 gives the 20031211 layout, and the attribute
    // then says 20031211, not the number asked for.
    const bool bCurrent = nVersion >= kVersionCurrent;
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("tvl:PJCoordSys");
    root.append_attribute("tvl:Version") = bCurrent ? kVersionCurrent : kVersionOld;
    AddText(root, "tvl:Name", m_strName.GetString());
    AddInteger(root, "tvl:Type", m_nType);
    AddInteger(root, "tvl:Units", GetUnits());
    AddInteger(root, "tvl:DistUnits", m_nDistUnits);

    // Written for a planar system too, which lets its geographic system survive a round trip
    // through FromXML.
    pugi::xml_node gcs = root.append_child("tvl:GeoCoordSys");
    AddInteger(gcs, "tvl:Type", m_gcs.GetType());
    if (bCurrent) {
        AddText(gcs, "tvl:Name", m_gcs.GetName().GetString());
        CTvPJDatum datum = m_gcs.GetDatum();
        pugi::xml_node d = gcs.append_child("tvl:Datum");
        AddInteger(d, "tvl:Type", datum.GetType());
        AddText(d, "tvl:Name", datum.GetName().GetString());
        CTvPJSpheroid spheroid = datum.GetSpheroid();
        pugi::xml_node s = d.append_child("tvl:Spheroid");
        AddInteger(s, "tvl:Type", spheroid.GetType());
        AddText(s, "tvl:Name", spheroid.GetName().GetString());
        AddNumber(s, "tvl:Axis", spheroid.GetAxis());
        AddNumber(s, "tvl:Flatten", spheroid.GetFlatten());
    }

    if (m_nType == ctProjected) {
        pugi::xml_node prj = root.append_child("tvl:Projection");
        AddInteger(prj, "tvl:Type", m_projection.GetType());
        if (bCurrent)
            AddText(prj, "tvl:Name", m_projection.GetName().GetString());
        pugi::xml_node p = root.append_child("tvl:Params");
        AddNumber(p, "tvl:FalseEasting", m_params.m_dFalseEasting);
        AddNumber(p, "tvl:FalseNorthing", m_params.m_dFalseNorthing);
        AddNumber(p, "tvl:CentralMeridian", m_params.m_dCentralMeridian);
        AddNumber(p, "tvl:CentralParallel", m_params.m_dCentralParallel);
        AddNumber(p, "tvl:StandardParallel1", m_params.m_dStandardParallel1);
        AddNumber(p, "tvl:StandardParallel2", m_params.m_dStandardParallel2);
        AddNumber(p, "tvl:ScaleFactor", m_params.m_dScaleFactor);
    }

    StringWriter writer;
    // Raw format adds no indentation or line breaks, and the declaration is left out because one
    // may not stand inside a larger document. With UTF-8 named on input and output, pugixml passes
    // the bytes on unconverted, so the text keeps its code page.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return CString(writer.m_text);
}

// Everything is read into the local cs, and *this is assigned as the last step, so each failing
// return leaves the system as it was. Names, axis and flattening stored under GeoCoordSys are not
// read back, as they follow from the codes.
BOOL CTvPJCoordSys::FromXML(const CString& strXml)
{
    pugi::xml_document doc;
    // The bytes are taken as they are: the text is in the process code page,
    // whose multibyte characters never hold XML's markup bytes.
    if (!doc.load_buffer(strXml.GetString(), static_cast<size_t>(strXml.GetLength()), pugi::parse_default,
                         pugi::encoding_utf8))
        return FALSE;
    pugi::xml_node root = FindElement(doc, "PJCoordSys");
    if (!root)
        return FALSE;

    long nType = 0, nUnits = 0, nDistUnits = 0;
    if (!ReadInteger(root, "Type", nType))
        return FALSE;
    CString strName(Child(root, "Name").child_value());

    // The geographic system is needed by geographic and projected systems; a
    // planar one keeps the default when the element is missing.
    CTvPJGeoCoordSys gcs;
    pugi::xml_node gcsNode = Child(root, "GeoCoordSys");
    long nGcs = 0;
    // A code that can be read but is unknown fails even a planar system; one that cannot be read
    // is treated like a missing element.
    if (gcsNode && ReadInteger(gcsNode, "Type", nGcs)) {
        if (!gcs.Set(nGcs))
            return FALSE;
    } else if (nType != ctPlanar) {
        return FALSE;
    }

    CTvPJCoordSys cs;
    switch (nType) {
    case ctPlanar:
        if (!ReadInteger(root, "Units", nUnits) || !cs.SetPlanar(nUnits))
            return FALSE;
        // SetPlanar does not touch the geographic system, so it is stored directly.
        cs.m_gcs = gcs;
        break;
    case ctEarth:
        if (!ReadInteger(root, "DistUnits", nDistUnits) || !cs.SetEarth(gcs, nDistUnits))
            return FALSE;
        break;
    case ctProjected: {
        pugi::xml_node prjNode = Child(root, "Projection");
        long nProjection = 0;
        CTvPJObject projection;
        if (!prjNode || !ReadInteger(prjNode, "Type", nProjection) || !projection.Set(nProjection))
            return FALSE;
        CTvPJParams params;
        pugi::xml_node p = Child(root, "Params");
        // Without Params, or for parameters missing from it, the defaults of CTvPJParams stay; a
        // value that is present but not a number fails the read.
        if (p && !(ReadOptionalNumber(p, "FalseEasting", params.m_dFalseEasting) &&
                   ReadOptionalNumber(p, "FalseNorthing", params.m_dFalseNorthing) &&
                   ReadOptionalNumber(p, "CentralMeridian", params.m_dCentralMeridian) &&
                   ReadOptionalNumber(p, "CentralParallel", params.m_dCentralParallel) &&
                   ReadOptionalNumber(p, "StandardParallel1", params.m_dStandardParallel1) &&
                   ReadOptionalNumber(p, "StandardParallel2", params.m_dStandardParallel2) &&
                   ReadOptionalNumber(p, "ScaleFactor", params.m_dScaleFactor)))
            return FALSE;
        // Set does not try the projection, so a system can be read successfully and still be
        // refused by PROJ later; IsValid tells.
        if (!ReadInteger(root, "Units", nUnits) || !cs.Set(strName, gcs, projection, params, nUnits))
            return FALSE;
        break;
    }
    default:
        return FALSE;
    }
    // SetPlanar cleared the name and SetEarth took the geographic system's, so the name from the
    // text goes in last.
    cs.m_strName = strName;
    *this = cs;
    return TRUE;
}
