// Texts parsed into values and text files read line by line: dates
// (COleDateTime::ParseDateTime), currency (COleCurrency::ParseCurrency),
// numbers (a text variant changed to every numeric type by VariantChangeType), lines of a text
// file (CStdioFile::ReadString in both forms), an XML file (CMarkup::Load)
// and map-sheet numbers of both standards (CTvMapMargin::ParseBreadthName).
//
// Input: a byte choosing the reader (modulo 6), then the text.
#include "FuzzSupport.h"

#include "afx/File.h"
#include "afx/OleDateTime.h"
#include "afx/OleVariant.h"
#include "margin/TvMapMargin.h"
#include "tvbase/Markup.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string TempFileWith(const std::string& bytes)
{
    char name[] = "/tmp/fuzz-text-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return std::string();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const int reader = in.Byte() % 6;
    const std::string rest = in.Rest();
    const CString text = tvfuzz::Text(rest);
    switch (reader) {
    case 0: {
        COleDateTime dt;
        if (dt.ParseDateTime(text.GetString())) {
            tvfuzz::Check(dt.GetStatus() == COleDateTime::valid);
            dt.Format("%Y-%m-%d %H:%M:%S");
        }
        COleDateTime::GetCurrentTime();
        break;
    }
    case 1: {
        COleCurrency cy;
        if (cy.ParseCurrency(text.GetString()))
            cy.Format();
        break;
    }
    case 2: {
        static const VARTYPE types[] = {VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_UI1};
        // VariantChangeType answers a failure (COleVariant::ChangeType would
        // throw it, as its callers expect).
        const COleVariant v(text);
        for (VARTYPE vt : types) {
            COleVariant out;
            if (SUCCEEDED(VariantChangeType(&out, &v, 0, vt)))
                tvfuzz::Check(out.vt == vt);
        }
        break;
    }
    case 3: {
        const std::string path = TempFileWith(rest);
        if (path.empty())
            return 0;
        {
            CStdioFile f;
            if (f.Open(path.c_str(), CFile::modeRead | CFile::typeText)) {
                CString line;
                int budget = 1 << 16;
                while (budget-- > 0 && f.ReadString(line)) {
                }
            }
        }
        {
            CStdioFile f;
            if (f.Open(path.c_str(), CFile::modeRead | CFile::typeText)) {
                char buf[17];
                int budget = 1 << 16;
                while (budget-- > 0 && f.ReadString(buf, sizeof buf)) {
                }
            }
        }
        unlink(path.c_str());
        break;
    }
    case 4: {
        const std::string path = TempFileWith(rest);
        if (path.empty())
            return 0;
        CMarkup xml;
        // A well-formed file reads back from its own text (NUL bytes aside,
        // which a text cannot carry).
        if (xml.Load(path.c_str()) && rest.find('\0') == std::string::npos) {
            CMarkup again;
            tvfuzz::Check(again.SetDoc(xml.GetDoc().GetString()));
        }
        unlink(path.c_str());
        break;
    }
    case 5: {
        CTvMapMargin margin;
        margin.ParseBreadthName(nullptr, text, 0);
        margin.ParseBreadthName(nullptr, text, 1);
        break;
    }
    }
    return 0;
}
