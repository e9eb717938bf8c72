#include "datamodel/TvQueryDef.h"

#include "tvbase/Markup.h"
#include "tvbase/TvLocale.h"
#include "tvgeom/GeoRegion.h"

#include <cstdint>
#include <cstdlib>

// ---------------------------------------------------------------------------
// XML helpers
// ---------------------------------------------------------------------------
namespace {

const char* const kJoinTypeNames[] = {"InnerJoin", "LeftJoin", "RightJoin", "FullJoin"};

CString Int(long v)
{
    CString s;
    s.Format("%ld", v);
    return s;
}

// The decimal value of the leading integer of a text, 0 when there is none;
// clamped to 32 bits, the width of the stored numbers.
long ToLong(const CString& s)
{
    long long v = std::strtoll(s, nullptr, 10);
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return static_cast<long>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// The query region. Everything this unit does with a CGeoRegion (copying,
// freeing, its XML element) stays in this section.
// ---------------------------------------------------------------------------
namespace {

// A copy of the region that the caller owns; null for a null region.
CGeoRegion* CloneRegion(const CGeoRegion* pRegion)
{
    return pRegion ? new CGeoRegion(*pRegion) : nullptr;
}

void FreeRegion(CGeoRegion* pRegion)
{
    delete pRegion;
}

// Adds the child "tvl:Geometry" below the main element: the type code and
// the region's GML. Nothing for a null region.
void WriteRegion(CMarkup& xml, const CGeoRegion* pRegion)
{
    if (!pRegion)
        return;
    xml.AddChildElem("tvl:Geometry");
    xml.IntoElem();
    xml.AddChildElem("tvl:Type", Int(pRegion->GetType()));
    xml.AddChildSubDoc(pRegion->ToGML());
    xml.OutOfElem();
}

// Reads the main element "tvl:Geometry". When it holds a region (type 5):
// into pRegion when that is set, else into a new region, which is returned.
// Otherwise answers pRegion unchanged.
CGeoRegion* ReadRegion(CMarkup& xml, CGeoRegion* pRegion)
{
    if (!xml.FindChildElem("tvl:Type") || ToLong(xml.GetChildData()) != CTvElement::GeoRegion)
        return pRegion;
    CGeoRegion* pTarget = pRegion ? pRegion : new CGeoRegion;
    xml.ResetChildPos();
    if (xml.FindChildElem("gml:Polygon"))
        pTarget->FromGML(xml.GetChildSubDoc());
    return pTarget;
}

}  // namespace

// ---------------------------------------------------------------------------
// CTvQueryDef
// ---------------------------------------------------------------------------

CTvQueryDef::CTvQueryDef()
    : m_nQueryType(QueryGeneral),
      m_lOptions(QueryOptionGeometry | QueryOptionAttributes),
      m_lMode(0),
      m_lParam1(0),
      m_lParam2(4),
      m_pGeometry(nullptr),
      m_nCursorType(CursorDynamic),
      m_nCursorLocation(CursorServer)
{
    m_SequenceTime.SetStatus(COleDateTime::null);
    m_SequenceTime2.SetStatus(COleDateTime::null);
}

CTvQueryDef::CTvQueryDef(const CTvQueryDef& other) : CTvQueryDef()
{
    *this = other;
}

CTvQueryDef::~CTvQueryDef()
{
    ReleaseOwnedGeometry();
}

void CTvQueryDef::ReleaseOwnedGeometry()
{
    if (!m_pOwnedGeometry)
        return;
    if (m_pGeometry == m_pOwnedGeometry)
        m_pGeometry = nullptr;
    FreeRegion(m_pOwnedGeometry);
    m_pOwnedGeometry = nullptr;
}

void CTvQueryDef::operator=(const CTvQueryDef& other)
{
    if (this == &other)
        return;
    m_aFields.Copy(other.m_aFields);
    m_aIDs.Copy(other.m_aIDs);
    m_aJoinItems.Copy(other.m_aJoinItems);

    m_nQueryType = other.m_nQueryType;
    m_lOptions = other.m_lOptions;
    m_lMode = other.m_lMode;
    m_lParam1 = other.m_lParam1;
    m_lParam2 = other.m_lParam2;
    m_strFilter = other.m_strFilter;
    m_strSort = other.m_strSort;
    m_strGroupBy = other.m_strGroupBy;
    m_rcBounds = other.m_rcBounds;
    m_nCursorType = other.m_nCursorType;
    m_nCursorLocation = other.m_nCursorLocation;
    m_SequenceTime = other.m_SequenceTime;
    m_strParam1 = other.m_strParam1;
    m_strParam2 = other.m_strParam2;
    m_SequenceTime2 = other.m_SequenceTime2;

    CGeoRegion* pRegion = other.m_pGeometry;
    if (pRegion && pRegion == other.m_pOwnedGeometry) {
        // The source frees its region with itself: take a copy of our own.
        CGeoRegion* pCopy = CloneRegion(pRegion);
        ReleaseOwnedGeometry();
        m_pOwnedGeometry = pCopy;
        m_pGeometry = pCopy;
    } else {
        // A borrowed region is shared. A region of our own that we no longer
        // point at is freed now.
        if (m_pOwnedGeometry && m_pOwnedGeometry != pRegion)
            ReleaseOwnedGeometry();
        m_pGeometry = pRegion;
    }
}

CString CTvQueryDef::ToXML(int) const
{
    CTvLocale locale;
    CMarkup xml;
    xml.AddElem("tvl:QueryDef");
    xml.AddChildElem("tvl:QueryType", Int(m_nQueryType));
    xml.AddChildElem("tvl:Options", Int(m_lOptions));
    xml.AddChildElem("tvl:Mode", Int(m_lMode));
    xml.AddChildElem("tvl:CursorType", Int(m_nCursorType));
    xml.AddChildElem("tvl:CursorLocation", Int(m_nCursorLocation));

    if (!m_strFilter.IsEmpty())
        xml.AddChildElem("tvl:Filter", m_strFilter);
    if (!m_strGroupBy.IsEmpty())
        xml.AddChildElem("tvl:GroupBy", m_strGroupBy);
    if (!m_strSort.IsEmpty())
        xml.AddChildElem("tvl:Sort", m_strSort);

    if (m_aFields.GetSize() > 0) {
        xml.AddChildElem("tvl:Fields");
        xml.IntoElem();
        for (int i = 0; i < m_aFields.GetSize(); ++i)
            xml.AddChildElem("tvl:Field", m_aFields[i]);
        xml.OutOfElem();
    }

    if (m_aJoinItems.GetSize() > 0) {
        xml.AddChildElem("tvl:JoinItems");
        xml.IntoElem();
        for (int i = 0; i < m_aJoinItems.GetSize(); ++i) {
            const tagJoinItem& item = m_aJoinItems[i];
            xml.AddChildElem("tvl:JoinItem");
            xml.IntoElem();
            xml.AddChildElem("tvl:JoinName", item.strJoinName);
            xml.AddChildElem("tvl:DataSourceAlias", item.strDataSourceAlias);
            // A type outside the four is written empty and is skipped by
            // the reader, as any unknown type name is.
            const char* type = (item.nJoinType >= 0 && item.nJoinType <= 3) ? kJoinTypeNames[item.nJoinType] : "";
            xml.AddChildElem("tvl:JoinType", type);
            xml.AddChildElem("tvl:ForeignTable", item.strForeignTable);
            xml.AddChildElem("tvl:JoinFilter", item.strJoinFilter);
            xml.OutOfElem();
        }
        xml.OutOfElem();
    }

    if (m_SequenceTime.GetStatus() != COleDateTime::null)
        xml.AddChildElem("tvl:SequenceTime", m_SequenceTime.Format("%Y-%m-%d %X"));

    WriteRegion(xml, m_pGeometry);

    if (m_aIDs.GetSize() > 0) {
        xml.AddChildElem("tvl:IDs");
        xml.IntoElem();
        for (int i = 0; i < m_aIDs.GetSize(); ++i)
            xml.AddChildElem("tvl:ID", Int(m_aIDs[i]));
        xml.OutOfElem();
    }

    if (!(m_rcBounds.IsRectNull() && m_rcBounds.IsRectEmpty())) {
        xml.AddChildElem("tvl:Rect2D");
        xml.IntoElem();
        CString v;
        v.Format("%f", m_rcBounds.left);
        xml.AddChildElem("tvl:Left", v);
        v.Format("%f", m_rcBounds.right);
        xml.AddChildElem("tvl:Right", v);
        v.Format("%f", m_rcBounds.top);
        xml.AddChildElem("tvl:Top", v);
        v.Format("%f", m_rcBounds.bottom);
        xml.AddChildElem("tvl:Bottom", v);
        xml.OutOfElem();
    }
    return xml.GetDoc();
}

BOOL CTvQueryDef::FromXML(CString strXml, int)
{
    CTvLocale locale;
    CMarkup xml;
    xml.SetDoc(strXml);
    if (!xml.FindElem("tvl:QueryDef"))
        return FALSE;

    // The five numbers in the written order: each search goes on after the
    // element found before it.
    if (xml.FindChildElem("tvl:QueryType"))
        m_nQueryType = static_cast<QueryType>(ToLong(xml.GetChildData()));
    if (xml.FindChildElem("tvl:Options"))
        m_lOptions = ToLong(xml.GetChildData());
    if (xml.FindChildElem("tvl:Mode"))
        m_lMode = ToLong(xml.GetChildData());
    if (xml.FindChildElem("tvl:CursorType"))
        m_nCursorType = ToLong(xml.GetChildData());
    if (xml.FindChildElem("tvl:CursorLocation"))
        m_nCursorLocation = ToLong(xml.GetChildData());

    xml.ResetChildPos();
    if (xml.FindChildElem("tvl:Filter"))
        m_strFilter = xml.GetChildData();
    xml.ResetChildPos();
    if (xml.FindChildElem("tvl:GroupBy"))
        m_strGroupBy = xml.GetChildData();
    xml.ResetChildPos();
    if (xml.FindChildElem("tvl:Sort"))
        m_strSort = xml.GetChildData();

    m_aFields.RemoveAll();
    xml.ResetChildPos();
    if (xml.FindChildElem("tvl:Fields")) {
        xml.IntoElem();
        while (xml.FindChildElem("tvl:Field"))
            m_aFields.Add(xml.GetChildData());
        xml.OutOfElem();
    }

    m_aJoinItems.RemoveAll();
    xml.ResetChildPos();
    if (xml.FindChildElem("tvl:JoinItems")) {
        xml.IntoElem();
        // One item carries over from element to element: an item without a
        // name, alias or type keeps those of the item before it. The first
        // starts as an inner join with empty texts.
        tagJoinItem item;
        while (xml.FindChildElem("tvl:JoinItem")) {
            xml.IntoElem();
            xml.ResetChildPos();
            if (xml.FindChildElem("tvl:JoinName"))
                item.strJoinName = xml.GetChildData();
            xml.ResetChildPos();
            if (xml.FindChildElem("tvl:DataSourceAlias"))
                item.strDataSourceAlias = xml.GetChildData();
            xml.ResetChildPos();
            bool bKnownType = true;
            if (xml.FindChildElem("tvl:JoinType")) {
                CString type = xml.GetChildData();
                bKnownType = false;
                for (int t = 0; t < 4; ++t) {
                    if (type.CompareNoCase(kJoinTypeNames[t]) == 0) {
                        item.nJoinType = t;
                        bKnownType = true;
                        break;
                    }
                }
                if (bKnownType) {
                    xml.ResetChildPos();
                    if (xml.FindChildElem("tvl:ForeignTable"))
                        item.strForeignTable = xml.GetChildData();
                    xml.ResetChildPos();
                    if (xml.FindChildElem("tvl:JoinFilter"))
                        item.strJoinFilter = xml.GetChildData();
                }
            }
            if (bKnownType)
                m_aJoinItems.Add(item);
            xml.OutOfElem();
        }
        xml.OutOfElem();
    }

    // The sequence time follows the joins when there are any.
    if (xml.FindChildElem("tvl:SequenceTime"))
        m_SequenceTime.ParseDateTime(xml.GetChildData(), 0, LANG_USER_DEFAULT);

    xml.ResetChildPos();
    if (xml.FindChildElem("tvl:Geometry")) {
        xml.IntoElem();
        CGeoRegion* pRegion = ReadRegion(xml, m_pGeometry);
        if (pRegion && pRegion != m_pGeometry) {
            // A region made here belongs to this definition.
            ReleaseOwnedGeometry();
            m_pOwnedGeometry = pRegion;
            m_pGeometry = pRegion;
        }
        xml.OutOfElem();
    }

    m_aIDs.RemoveAll();
    xml.ResetChildPos();
    if (xml.FindChildElem("tvl:IDs")) {
        xml.IntoElem();
        while (xml.FindChildElem("tvl:ID"))
            m_aIDs.Add(ToLong(xml.GetChildData()));
        xml.OutOfElem();
    }

    xml.ResetChildPos();
    if (xml.FindChildElem("tvl:Rect2D")) {
        xml.IntoElem();
        double* const sides[] = {&m_rcBounds.left, &m_rcBounds.right, &m_rcBounds.top, &m_rcBounds.bottom};
        const char* const names[] = {"tvl:Left", "tvl:Right", "tvl:Top", "tvl:Bottom"};
        for (int i = 0; i < 4; ++i) {
            xml.ResetChildPos();
            if (xml.FindChildElem(names[i]))
                *sides[i] = std::atof(xml.GetChildData());
        }
        xml.OutOfElem();
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// CTvDtQueryDef
// ---------------------------------------------------------------------------

CTvDtQueryDef::CTvDtQueryDef() : m_lMinCount(INT32_MIN), m_lMaxCount(INT32_MAX)
{
    m_rcBounds.SetNULL();
}

void CTvDtQueryDef::operator=(const CTvDtQueryDef& other)
{
    if (this == &other)
        return;
    m_strName = other.m_strName;
    m_strMetaFilter = other.m_strMetaFilter;
    m_lMinCount = other.m_lMinCount;
    m_lMaxCount = other.m_lMaxCount;
    m_rcBounds = other.m_rcBounds;
    m_aTypes.Copy(other.m_aTypes);
}

CString CTvDtQueryDef::ToXML(int) const
{
    return CString();
}

BOOL CTvDtQueryDef::FromXML(CString, int)
{
    return TRUE;
}
