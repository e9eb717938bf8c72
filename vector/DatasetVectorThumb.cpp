// The thumbnail of a vector dataset: every record drawn in its own style or
// the caller's into a bitmap, the dataset's bounds framed, the bitmap handed
// back as the bytes of a BMP file.
#include "vector/DatasetVector.h"

#include "afx/DataSourceFiles.h"
#include "afx/Dc.h"
#include "afx/File.h"
#include "afx/TextUtf8.h"
#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "tvbase/TvOperator.h"
#include "tvbase/TvToolkit.h"
#include "tvgeom/ElemGeometry.h"
#include "tvgeom/TvDrawParamaters.h"
#include "tvgeom/TvGDIMaker.h"
#include "tvgeom/TvGeoStyle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The type code of geometries that are drawn whatever their size.
const int kAlwaysDrawnType = 1001;

// Reads a whole file into aBytes; false (aBytes untouched) when it cannot be
// opened, is empty or cannot be read whole.
bool ReadWholeFile(const char* pszFile, CByteArray& aBytes)
{
    CFile file;
    if (!file.Open(pszFile, CFile::modeRead))
        return false;
    const ULONGLONG len = file.GetLength();
    bool ok = false;
    if (len > 0 && len < 0x7FFFFFFFull) {
        std::vector<BYTE> buf(static_cast<size_t>(len));
        ok = file.Read(buf.data(), static_cast<UINT>(len)) == static_cast<UINT>(len);
        if (ok) {
            aBytes.SetSize(static_cast<int>(len));
            std::copy(buf.begin(), buf.end(), aBytes.GetData());
        }
    }
    file.Close();
    return ok;
}

}  // namespace

int CDatasetVector::CreateThumb(const CSize& size, const CTvGeoStyle& style, CByteArray& aBytes)
{
    if (size.cx <= 9 || size.cy <= 9)
        return 0;
    try {
        CDC memDC;
        if (!memDC.CreateCompatibleDC(nullptr))
            return 0;
        // A bitmap compatible with the screen: the memory context is one.
        CBitmap bitmap;
        if (!bitmap.CreateCompatibleBitmap(&memDC, size.cx, size.cy))
            return 0;

        const CRect2D bounds = GetBounds();
        if (bounds.IsRectEmpty())
            return 0;

        // One logical unit per pixel with y up, the origin at the lower-left
        // corner of the bitmap.
        CTvDrawParamaters params;
        CTvOperator::SetGeoMapMode(&memDC, 7);
        CRect rc(0, 0, size.cx, size.cy);
        memDC.DPtoLP(&rc);
        memDC.SetWindowOrg(-rc.left, -rc.bottom);
        rc.SetRect(0, 0, size.cx, size.cy);
        memDC.DPtoLP(&rc);
        params.ChangeLogicalBounds(rc);
        params.SetMapBounds(bounds);
        params.ViewEntire(0);
        const double scale = params.GetScale();
        if (scale > -1e-10 && scale < 1e-10)
            return 0;

        CTvQueryDef def;
        def.m_lOptions = 1;
        def.m_nCursorLocation = CTvQueryDef::CursorClient;
        const int wasOpen = IsOpen();
        Open();
        CTvRecordset* rs = Query(def);
        if (!rs) {
            if (!wasOpen)
                Close();
            return 0;
        }
        // The recordset goes back to the dataset and the dataset is closed
        // again (when this call opened it) on every way out, exceptions too.
        struct Restore {
            CDatasetVector* ds;
            CTvRecordset* rs;
            int wasOpen;
            CDC& dc;
            CBitmap* oldBitmap;
            ~Restore()
            {
                if (oldBitmap)
                    dc.SelectObject(oldBitmap);
                ds->ReleaseRecordset(rs);
                if (!wasOpen)
                    ds->Close();
            }
        } restore{this, rs, wasOpen, memDC, nullptr};

        restore.oldBitmap = memDC.SelectObject(&bitmap);
        CBrush white(RGB(255, 255, 255));
        memDC.FillRect(&rc, &white);

        // Lines and regions smaller than two logical units are left out.
        const double minSize = 2.0 / scale;
        const CTvGeoStyle defaultStyle(style);
        CTvGeoStyle current(defaultStyle);
        CTvGeoStyle work;
        const CTvDataSourceStorage::Type engine =
            GetDataSource() ? GetDataSource()->GetEngineType() : static_cast<CTvDataSourceStorage::Type>(-1);
        const bool lend = engine == CTvDataSourceStorage::ekDgnFile || engine == CTvDataSourceStorage::ekDwgFile ||
                          engine == CTvDataSourceStorage::ekOtherCadFile;
        std::unique_ptr<CElemGeometry> owned;

        rs->MoveFirst();
        int curDim = static_cast<int>(GetDimension());
        CTvGDIMaker maker;
        maker.PrepareGDIs(&memDC, &params, current, curDim);
        bool ownStyle = false;
        while (!rs->IsEOF()) {
            CElemGeometry* pGeo = nullptr;
            if (lend) {
                if (!rs->GetGeometryDirect(pGeo))
                    pGeo = nullptr;
            } else {
                CElemGeometry* p = owned.release();
                const int got = rs->GetGeometry(p);
                owned.reset(p);
                pGeo = got ? p : nullptr;
            }
            if (pGeo) {
                const CRect2D* b = pGeo->GetBoundsPointer();
                const double extent = std::max(b->Width(), b->Height());
                const int dim = pGeo->GetDimension();
                const bool draw = dim == 0 || static_cast<int>(pGeo->GetType()) == kAlwaysDrawnType ||
                                  (extent > -1e-10 && extent < 1e-10) || extent > minSize;
                if (draw) {
                    if (pGeo->HasStyle()) {
                        pGeo->GetStyle(work, nullptr);
                        if (work != current || dim != curDim) {
                            current = work;
                            curDim = dim;
                            maker.ReleaseGDIs(&memDC, nullptr);
                            maker.PrepareGDIs(&memDC, &params, current, curDim);
                        }
                        ownStyle = true;
                    } else if (ownStyle) {
                        if (current != defaultStyle || dim != curDim) {
                            current = defaultStyle;
                            curDim = dim;
                            maker.ReleaseGDIs(&memDC, nullptr);
                            maker.PrepareGDIs(&memDC, &params, current, curDim);
                        }
                        ownStyle = false;
                    }
                    pGeo->Draw(&memDC, &params);
                }
            }
            rs->MoveNext();
        }
        owned.reset();
        maker.ReleaseGDIs(&memDC, nullptr);

        // The frame: the dataset's bounds, a solid black pen one pixel wide.
        CRect frame;
        params.MapToLogical(bounds, frame);
        CPen black(PS_SOLID, 1, RGB(0, 0, 0));
        CPen* oldPen = memDC.SelectObject(&black);
        CGdiObject* oldBrush = memDC.SelectStockObject(NULL_BRUSH);
        memDC.Rectangle(&frame);
        memDC.SelectObject(oldPen);
        if (oldBrush)
            memDC.SelectObject(static_cast<CBrush*>(oldBrush));

        // The file: a fresh temporary file per call, removed (from the folder
        // it was made in) whatever happens.
        int result = 0;
        const CString dir = CTvToolkit::GetTempPath();
        struct RemoveFile {
            tv::OwnFile file;
            ~RemoveFile() { file.Remove(); }
        } temp;
        const int fd = temp.file.MakeUnique(tv::FileSystemPath(dir), "Thumb", ".tmp", O_RDWR);
        if (fd >= 0) {
            ::close(fd);
            const CString name = dir + CString(temp.file.Name().c_str());
            if (CTvToolkit::SaveBitmapFile(memDC.GetSafeHdc(), bitmap, name, nullptr) && ReadWholeFile(name, aBytes))
                result = 1;
        }
        return result;
    } catch (...) {
        return 0;
    }
}
