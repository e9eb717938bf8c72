// The reference engine's text transfer of records (ImportFromTxt): a file of
// outside bytes added to a fresh dataset of each kind, with the fields Name
// (text), Value (long), Score (double) and When (date); every record added
// is then read back.
//
// Input: a byte choosing the dataset's kind (low two bits: point, line,
// region, table) and the separator (bit 2: "|", else a tab), then the file.
#include "FuzzSupport.h"

#include "engines/sqlite/tvsqlite.h"
#include "tvgeom/tvgeom.h"
#include "vector/DatasetVector.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

CTvSqliteDataSource* Source()
{
    static CTvSqliteDataSource* src = [] {
        auto* s = new CTvSqliteDataSource();
        s->Create(":memory:", 0, CString());
        return s;
    }();
    return src;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const std::string bytes = in.Rest();
    char name[] = "/tmp/fuzz-import-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);

    const CElemDatasetInfo::Type kinds[4] = {CElemDatasetInfo::Point, CElemDatasetInfo::Line,
                                             CElemDatasetInfo::Region, CElemDatasetInfo::Tabular};
    CTvSqliteDataSource* src = Source();
    CDatasetVector* ds = src->CreateDatasetVector("Import", kinds[mode & 3], 0, CRect2D(0, 10, 10, 0));
    if (ds) {
        ds->CreateField("Name", dbText, 20, 0);
        ds->CreateField("Value", dbLong, 4, 0);
        ds->CreateField("Score", dbDouble, 8, 0);
        ds->CreateField("When", dbDate, 8, 0);
        CRect2D rc;
        ds->ImportFromTxt(CString(name), rc, 0.0, CString((mode & 4) ? "|" : "\t"));
        ds->Open();
        if (CTvRecordset* rs = ds->Query(CTvQueryDef())) {
            int budget = 256;
            for (rs->MoveFirst(); !rs->IsEOF() && budget-- > 0; rs->MoveNext()) {
                for (long f = 0; f < rs->GetFieldCount(); ++f) {
                    COleVariant v;
                    rs->GetFieldValue(f, v);
                }
                CElemGeometry* g = nullptr;
                if (rs->GetGeometry(g) && g) {
                    g->GetBounds();
                    g->GetLength();
                }
                delete g;
            }
            ds->ReleaseRecordset(rs);
        }
        src->DeleteDataset("Import");
    }
    unlink(name);
    return 0;
}
