// Coordinate systems in XML: FromXML of either version, then the
// transforms a caller would run with what was read.
#include "FuzzSupport.h"

#include "tvproj/TvPJCoordSys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const int version = tvfuzz::XmlVersion(in.Byte());
    CTvPJCoordSys cs;
    if (!cs.FromXML(tvfuzz::Text(in.Rest())))
        return 0;
    const CString out = cs.ToXML(version);
    CTvPJCoordSys back;
    back.FromXML(out);
    return 0;
}
