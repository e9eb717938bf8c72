// The data source's XML readers (both layouts). The data source is one of
// the reference engine whose opening is refused, so no path read from the
// input is ever opened; with automatic connection off, the reader keeps
// what it read.
#include "FuzzSupport.h"

#include "engines/sqlite/tvsqlite.h"

namespace {

class NoOpenSource : public CTvSqliteDataSource {
public:
    using CTvSqliteDataSource::Open;
    int Open(const CString&, unsigned long, const CString&) override { return 0; }
    int Open(CTvDataSourceConnection*) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const int version = tvfuzz::XmlVersion(in.Byte());
    const CString xml = tvfuzz::Text(in.Rest());
    NoOpenSource src;
    src.SetAutoConnection((mode & 1) ? 1 : 0);
    const CString workspace = "/nonexistent/workspace";
    if ((mode & 2) ? !src.FromXMLV3(xml, workspace) : !src.FromXML(xml, workspace, version))
        return 0;
    src.ToXML(workspace, version);
    src.ToXMLV3(workspace);
    return 0;
}
