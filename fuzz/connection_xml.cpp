// Data-source connections: the XML reader of both versions and the
// byte-array form, each followed by a write and a read of what was read.
#include "FuzzSupport.h"

#include "datamodel/TvDataSourceConnection.h"
#include "tvbase/TvByteArray.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const int version = tvfuzz::XmlVersion(in.Byte());
    const std::string rest = in.Rest();
    CTvDataSourceConnection c;
    c.m_bSavePassword = (mode & 2) != 0;
    if (mode & 1) {
        CTvByteArrayEx ar;
        ar.SetSize(static_cast<int>(rest.size()));
        if (!rest.empty())
            std::memcpy(ar.GetData(), rest.data(), rest.size());
        // The byte-array form names its directions the other way round:
        // Store reads the members from the array, Load appends them.
        if (!c.Store(ar))
            return 0;
        CTvByteArrayEx out;
        tvfuzz::Check(c.Load(out) != FALSE);
        CTvDataSourceConnection back;
        tvfuzz::Check(back.Store(out) != FALSE);
        return 0;
    }
    if (!c.FromXML(tvfuzz::Text(rest), version))
        return 0;
    CTvDataSourceConnection back;
    tvfuzz::Check(back.FromXML(c.ToXML(version), version) != FALSE);
    return 0;
}
