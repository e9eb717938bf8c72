// The margin generator's settings, defaults, validation and entries.
#include "margin/TvMapMargin.h"

#include "datamodel/TvDataSource.h"
#include "margin/TvMarginUtil.h"

#include <cmath>

namespace {

// The number of neighbour name slots, which the constructor creates and SetNeighborTableName never
// exceeds.
const int kNeighborCount = 8;
// The low twelve bits, so flags 0 to 11 are on by default.
const unsigned int kAllShowFlags = 0xFFFu;

// The per-scale defaults.
struct ScaleDefaults {
    long nScale;
    double dKMGridDist;      // km
    double dVertKMGridDist;  // km
    double dElevInterval;    // m
    long nSegmentCount;
};

// The rows also define which scales are valid, since IsValidScale only looks for a row here.
// Generate() has one case for each, so a new scale needs both a row and a case.
const ScaleDefaults kScaleDefaults[] = {
    {500, 0.05, 0.05, 0, 1},    {1000, 0.1, 0.1, 0, 1},    {2000, 0.2, 0.2, 0, 1},
    {5000, 0.5, 0, 1, 2},       {10000, 1, 0, 2, 2},       {25000, 1, 0, 5, 2},
    {50000, 1, 0, 10, 3},       {100000, 2, 0, 20, 6},     {250000, 10, 0, 0, 18},
    {500000, 0, 0, 0, 36},      {1000000, 0, 0, 0, 72},
};

const ScaleDefaults* FindDefaults(long nScale)
{
    for (const ScaleDefaults& d : kScaleDefaults)
        if (d.nScale == nScale)
            return &d;
    return nullptr;
}

// Within 1e-8 of the nearest whole number (halves away from zero).
bool IsWhole(double d)
{
    // The tolerance absorbs rounding in a quotient of two coordinates; an infinite or NaN quotient
    // is not whole.
    return std::isfinite(d) && std::fabs(d - std::round(d)) <= 1e-8;
}

}  // namespace

// ---- construction -------------------------------------------------------------

CTvMapMargin::CTvMapMargin()
    : m_nScaleType(1000000),
      m_bNewStandard(1),
      m_strInformation(tv::LoadText(13151)),
      m_strAuthor(tv::LoadText(13131)),
      m_strPublisher(tv::LoadText(13155)),
      m_pDataSource(nullptr),
      m_strDatasetName("MarginCAD"),
      m_dElevInterval(0.0),
      m_dKMGridDist(0.0),
      m_dVertKMGridDist(0.0),
      m_nSegmentCount(72),
      m_nShowFlags(kAllShowFlags),
      m_nBigScaleCoordSysType(1),
      m_nBigScaleKMGridType(0),
      m_nBigScaleZoneNumber(0),
      m_nBigScaleBreadthType(0),
      m_dMeridianAngle(-1.2),
      m_dMagnetAngle(-3.1),
      m_bWriteRefused(false)
{
    // SetNeighborTableName writes with SetAt and does not grow the array, so the slots must exist
    // from the start.
    m_aNeighborTableName.SetSize(kNeighborCount);
}

// Runs the default constructor first, so the members that the assignment leaves out, such as
// m_bWriteRefused, start with their defaults.
CTvMapMargin::CTvMapMargin(const CTvMapMargin& other) : CTvMapMargin()
{
    *this = other;
}

CTvMapMargin& CTvMapMargin::operator=(const CTvMapMargin& other)
{
    // Without this test, self-assignment would lose the neighbour names: RemoveAll would empty the
    // very array the loop then reads.
    if (this == &other)
        return *this;
    m_rcMapBounds = other.m_rcMapBounds;
    m_nScaleType = other.m_nScaleType;
    m_PJCoordSys = other.m_PJCoordSys;
    m_bNewStandard = other.m_bNewStandard;
    m_strBreadthName = other.m_strBreadthName;
    m_strMapName = other.m_strMapName;
    m_strInformation = other.m_strInformation;
    m_strAuthor = other.m_strAuthor;
    m_strPublisher = other.m_strPublisher;
    m_aNeighborTableName.RemoveAll();
    for (int i = 0; i < other.m_aNeighborTableName.GetSize(); ++i)
        m_aNeighborTableName.Add(other.m_aNeighborTableName.GetAt(i));
    // Only the pointer is taken over, so both objects then refer to the same data source.
    m_pDataSource = other.m_pDataSource;
    m_strDatasetName = other.m_strDatasetName;
    m_dElevInterval = other.m_dElevInterval;
    m_dKMGridDist = other.m_dKMGridDist;
    m_dVertKMGridDist = other.m_dVertKMGridDist;
    m_nSegmentCount = other.m_nSegmentCount;
    m_nShowFlags = other.m_nShowFlags;
    m_nBigScaleCoordSysType = other.m_nBigScaleCoordSysType;
    m_nBigScaleKMGridType = other.m_nBigScaleKMGridType;
    m_nBigScaleZoneNumber = other.m_nBigScaleZoneNumber;
    m_nBigScaleBreadthType = other.m_nBigScaleBreadthType;
    m_dMeridianAngle = other.m_dMeridianAngle;
    m_dMagnetAngle = other.m_dMagnetAngle;
    return *this;
}

CTvMapMargin::~CTvMapMargin() = default;

// ---- accessors ------------------------------------------------------------------

void CTvMapMargin::SetShowFlag(int nBit, int b)
{
    // Any non-zero b sets the bit. nBit has to be from 0 to 31, as a shift outside the width of
    // the mask is undefined.
    if (b)
        m_nShowFlags |= 1u << nBit;
    else
        m_nShowFlags &= ~(1u << nBit);
}

void CTvMapMargin::SetMapBounds(const CRect2D& rcBounds)
{
    m_rcMapBounds = rcBounds;
    // The sheet name follows the lower left corner, so a name set earlier is overwritten here. At
    // a big scale the name is left alone.
    if (!IsBigScale())
        m_strBreadthName = GetBreadthNameFromPos(m_rcMapBounds.left, m_rcMapBounds.bottom);
}

void CTvMapMargin::SetMapStartPos(const CPoint2D& pnt)
{
    // The size is that of the current scale, so the scale has to be set first. The point is the
    // lower left corner and y grows upwards: for a sheet of 6 by 4, the point (102, 32) gives left
    // 102, top 36, right 108 and bottom 32.
    const CSize2D size = GetBreadthSize(m_nScaleType);
    SetMapBounds(CRect2D(pnt.x, pnt.y + size.cy, pnt.x + size.cx, pnt.y));
}

void CTvMapMargin::SetPJCoordSys(CTvDataSource* pDataSource)
{
    // Without a data source the present coordinate system is kept.
    if (pDataSource)
        pDataSource->GetProjection(m_PJCoordSys);
}

void CTvMapMargin::SetBreadthName(const CString& strName, int /*bNewStandard*/)
{
    // Stored as given, without parsing; the map bounds do not move to the named sheet.
    m_strBreadthName = strName;
}

void CTvMapMargin::SetSegmentCount(long nCount)
{
    // Zero and negative counts are ignored and the earlier count stays.
    if (nCount > 0)
        m_nSegmentCount = nCount;
}

void CTvMapMargin::SetBigScaleBreadthType(long nType)
{
    // Stored before the size is asked for, so that GetBreadthSize runs with the new type in place.
    // The lower left corner stays fixed, and a size that is not positive in both directions leaves
    // the rectangle as it was.
    m_nBigScaleBreadthType = nType;
    const CSize2D size = GetBreadthSize(m_nScaleType);
    if (size.cx > 0.0 && size.cy > 0.0) {
        m_rcMapBounds.right = m_rcMapBounds.left + size.cx;
        m_rcMapBounds.top = m_rcMapBounds.bottom + size.cy;
    }
}

void CTvMapMargin::SetNewStandard(int bNewStandard)
{
    if (bNewStandard == m_bNewStandard)
        return;
    m_bNewStandard = bNewStandard;
    // The sheet is renamed only if it already had a name and its bounds are valid. The new
    // standard is stored first because GetBreadthNameFromPos is given only the position.
    if (IsValidBounds(m_rcMapBounds) && !m_strBreadthName.IsEmpty() && !IsBigScale())
        m_strBreadthName = GetBreadthNameFromPos(m_rcMapBounds.left, m_rcMapBounds.bottom);
}

void CTvMapMargin::GetNeighborTableName(CStringArray& aNames) const
{
    aNames.RemoveAll();
    for (int i = 0; i < m_aNeighborTableName.GetSize(); ++i)
        aNames.Add(m_aNeighborTableName.GetAt(i));
}

void CTvMapMargin::SetNeighborTableName(const CStringArray& aNames)
{
    // Surplus names are dropped, and a shorter list leaves the remaining slots unchanged: three
    // names replace slots 0 to 2, while 3 to 7 keep theirs.
    const int n = aNames.GetSize() < kNeighborCount ? aNames.GetSize() : kNeighborCount;
    for (int i = 0; i < n; ++i)
        m_aNeighborTableName.SetAt(i, aNames.GetAt(i));
}

// ---- per-scale defaults -----------------------------------------------------------

void CTvMapMargin::MakeDefaultKMGridDist()
{
    // Cleared first, so a scale without a row ends with 0 for both distances. For 50000 the table
    // gives 1 and 0 km.
    m_dKMGridDist = 0.0;
    m_dVertKMGridDist = 0.0;
    if (const ScaleDefaults* d = FindDefaults(m_nScaleType)) {
        m_dKMGridDist = d->dKMGridDist;
        m_dVertKMGridDist = d->dVertKMGridDist;
    }
}

void CTvMapMargin::MakeDefaultElevInterval()
{
    m_dElevInterval = 0.0;
    if (const ScaleDefaults* d = FindDefaults(m_nScaleType))
        m_dElevInterval = d->dElevInterval;
}

void CTvMapMargin::MakeDefaultSegmentCount()
{
    // A scale without a row gets one segment; 100000, for example, gets 6.
    m_nSegmentCount = 1;
    if (const ScaleDefaults* d = FindDefaults(m_nScaleType))
        m_nSegmentCount = d->nSegmentCount;
}

// ---- validation -----------------------------------------------------------------

int CTvMapMargin::IsValidScale(long nScale) const
{
    return FindDefaults(nScale) ? 1 : 0;
}

int CTvMapMargin::IsValidPJCoordSys(const CTvPJCoordSys& coordSys) const
{
    const long nType = coordSys.GetType();
    // An ctEarth system is refused at any scale and a planar one is accepted only at a big scale;
    // any other type answers for itself through IsValid.
    if (nType == CTvPJCoordSys::ctEarth)
        return 0;
    if (nType == CTvPJCoordSys::ctPlanar)
        return IsBigScale() ? 1 : 0;
    return coordSys.IsValid() ? 1 : 0;
}

// Applies one of two sets of rules. Big scales check at most the size of the rectangle, while the
// others also need a position inside the degree limits and on the sheet grid.
int CTvMapMargin::IsValidBounds(CRect2D& rcBounds)
{
    if (rcBounds.IsRectEmpty())
        return 0;
    const CSize2D bounds(rcBounds.Width(), rcBounds.Height());
    const CSize2D sheet = GetBreadthSize(m_nScaleType);
    if (IsBigScale()) {
        // With this type the size is free, and any rectangle that is not inverted will do.
        // Otherwise a sheet size of zero means that there is no size to compare with.
        if (m_nBigScaleBreadthType == 2)
            return rcBounds.left < rcBounds.right && rcBounds.top > rcBounds.bottom ? 1 : 0;
        return sheet == CSize2D(0.0, 0.0) || sheet == bounds ? 1 : 0;
    }
    if (!(bounds == sheet) || bounds == CSize2D(0.0, 0.0))
        return 0;
    // The limits are exclusive, so a sheet whose right edge is exactly 180 is refused. The negated
    // comparisons also turn away NaN.
    if (!(rcBounds.left > -180.0) || !(rcBounds.right < 180.0) || !(rcBounds.top < 90.0))
        return 0;
    // A sheet may stand on the equator, with rounding noise below 1e-10 tolerated, but may not
    // reach south of it.
    if (!(rcBounds.bottom > 0.0 || std::fabs(rcBounds.bottom) < 1e-10))
        return 0;
    // The sheet grid: whole multiples of the sheet size in both directions.
    if (!IsWhole(rcBounds.left / bounds.cx) || !IsWhole(rcBounds.bottom / bounds.cy))
        return 0;
    return 1;
}

int CTvMapMargin::IsValid()
{
    // Generate() relies on this test, so the data source and dataset name must be stored before it
    // is called.
    if (!m_pDataSource || m_strDatasetName.IsEmpty())
        return 0;
    if (!IsValidScale(m_nScaleType) || !IsValidBounds(m_rcMapBounds) || !IsValidPJCoordSys(m_PJCoordSys))
        return 0;
    return 1;
}

CString CTvMapMargin::GetDefaultBreadthName()
{
    // Works out the name for the current corner without storing it.
    return GetBreadthNameFromPos(m_rcMapBounds.left, m_rcMapBounds.bottom);
}

// ---- set-up -------------------------------------------------------------------------

int CTvMapMargin::MakeDefault(CTvDataSource* pDataSource, long nScale, int bNewStandard)
{
    // Tested before anything is changed, so a refused scale leaves the settings intact.
    if (!IsValidScale(nScale))
        return 0;
    // Has to be set before IsBigScale, which takes no argument and picks the corner below.
    m_nScaleType = nScale;
    const CPoint2D corner = IsBigScale() ? CPoint2D(0.0, 0.0) : CPoint2D(102.0, 32.0);
    const CSize2D size = GetBreadthSize(nScale);
    m_rcMapBounds = CRect2D(corner.x, corner.y + size.cy, corner.x + size.cx, corner.y);
    m_bNewStandard = bNewStandard;
    m_strBreadthName = GetBreadthNameFromPos(m_rcMapBounds.left, m_rcMapBounds.bottom);
    m_nBigScaleBreadthType = 0;
    m_nShowFlags = kAllShowFlags;
    m_nBigScaleCoordSysType = 1;
    m_nBigScaleKMGridType = 0;
    m_nBigScaleZoneNumber = 12;
    MakeDefaultPJCoordSys(pDataSource);
    MakeDefaultKMGridDist();
    MakeDefaultElevInterval();
    // Takes no arguments, so the bounds, standard and sheet name it may draw on have to be set by
    // now.
    FillNeighborTableName();
    return 1;
}

// ---- entries --------------------------------------------------------------------------

CTvDataset* CTvMapMargin::Generate(CTvDataSource* pDataSource, const CString& strDatasetName,
                                   CString& strBreadthName, int bNewStandard)
{
    // The target is stored only once the name has been parsed; a name that cannot be parsed leaves
    // the earlier data source and dataset name in place.
    if (!ParseBreadthName(pDataSource, strBreadthName, bNewStandard))
        return nullptr;
    m_pDataSource = pDataSource;
    m_strDatasetName = strDatasetName;
    return Generate();
}

CTvDataset* CTvMapMargin::Generate(CTvDataSource* pDataSource, const CString& strDatasetName, long nScale,
                                   const CPoint2D& pntStart, int bNewStandard)
{
    if (!IsValidScale(nScale))
        return nullptr;
    // The start must be in degrees within the north-eastern quarter, except at 500, 1000 and 2000,
    // where any start passes. Passing is not enough: a corner off the sheet grid is still refused
    // by IsValid in Generate(), after the settings below have changed.
    if (nScale > 2000 && !(pntStart.x >= 0.0 && pntStart.x <= 180.0 && pntStart.y >= 0.0 && pntStart.y <= 90.0))
        return nullptr;
    m_nScaleType = nScale;
    const CSize2D size = GetBreadthSize(nScale);
    m_rcMapBounds = CRect2D(pntStart.x, pntStart.y + size.cy, pntStart.x + size.cx, pntStart.y);
    MakeDefaultPJCoordSys(pDataSource);
    MakeDefaultKMGridDist();
    MakeDefaultElevInterval();
    MakeDefaultSegmentCount();
    // Set before the sheet is named, as in SetNewStandard.
    m_bNewStandard = bNewStandard;
    if (!IsBigScale())
        m_strBreadthName = GetBreadthNameFromPos(m_rcMapBounds.left, m_rcMapBounds.bottom);
    FillNeighborTableName();
    m_pDataSource = pDataSource;
    m_strDatasetName = strDatasetName;
    return Generate();
}

CTvDataset* CTvMapMargin::Generate()
{
    if (!IsValid())
        return nullptr;
    // Runs only on settings that passed validation, and before any of the scale routines.
    MakeRightPrj();
    // Each valid scale has its own routine. The default is not reached while the cases match the
    // rows of kScaleDefaults, because IsValid has already refused other scales.
    switch (m_nScaleType) {
    case 500: return Generate500();
    case 1000: return Generate1000();
    case 2000: return Generate2000();
    case 5000: return Generate5000();
    case 10000: return Generate10000();
    case 25000: return Generate25000();
    case 50000: return Generate50000();
    case 100000: return Generate100000();
    case 250000: return Generate250000();
    case 500000: return Generate500000();
    case 1000000: return Generate1000000();
    default: return nullptr;
    }
}
