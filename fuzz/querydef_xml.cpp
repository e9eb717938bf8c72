// Query definitions in XML: FromXML, and a definition read once writes XML
// that reads back.
#include "FuzzSupport.h"

#include "datamodel/TvQueryDef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const int version = tvfuzz::XmlVersion(in.Byte());
    const CString xml = tvfuzz::Text(in.Rest());
    CTvQueryDef def;
    if (!def.FromXML(xml, version))
        return 0;
    CTvQueryDef copy(def);
    const CString out = def.ToXML(version);
    CTvQueryDef back;
    tvfuzz::Check(back.FromXML(out, version) != FALSE);
    return 0;
}
