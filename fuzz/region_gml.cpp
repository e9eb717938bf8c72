// GML polygons: a region read by FromGML writes text that reads back to the
// same text; a refused text changes nothing.
#include "FuzzSupport.h"

#include "tvgeom/GeoRegion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const CString text = tvfuzz::Text(in.Rest());
    CGeoRegion r;
    const CPoint2D keep[3] = {{0, 0}, {1, 0}, {0, 1}};
    r.MakePolygon(keep, 3);
    const CString before = r.ToGML();
    if (!r.FromGML(text)) {
        tvfuzz::Check(r.ToGML() == before);
        return 0;
    }
    r.GetArea();
    const CString gml = r.ToGML();
    CGeoRegion back;
    tvfuzz::Check(back.FromGML(gml) != FALSE);
    tvfuzz::Check(back.ToGML() == gml);
    return 0;
}
