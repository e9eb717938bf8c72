// Metadata documents: the base class's store stubs, the import (a metadata
// file merged with its template), the header line and owner lists.
#include "datamodel/TvMetadata.h"

#include "afx/DataSourceFiles.h"
#include "afx/File.h"
#include "afx/TextUtf8.h"
#include "afx/WinApi.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvMetadataDoc.h"
#include "tvbase/Markup.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/TvToolkit.h"
#include "tvimgio/TvTextCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Construction and the store's stubs
// ---------------------------------------------------------------------------
CTvMetadata::CTvMetadata() : m_mapping(10)
{
    m_id.lDatasetID = -1;
    m_id.lTileID = -1;
    m_id.bVector = 1;
    m_mapping.InitHashTable(17);
    m_dtCreated = COleDateTime(0.0);
    m_dtUpdated = COleDateTime(0.0);
}

CTvMetadata::~CTvMetadata()
{
    m_fieldInfos.RemoveAll();
    m_mapping.RemoveAll();
}

int CTvMetadata::QueryMetadataWithFilter(CString, CArray<TV_META_ELEMENT, TV_META_ELEMENT>&) { return 0; }
int CTvMetadata::QueryDTIDsWithFilter(CString, CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>&) { return 0; }
int CTvMetadata::QueryDTIDsWithFullFilter(CStringArray&, CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>&) { return 0; }
int CTvMetadata::QueryStatistic(CString&, CStringArray&) { return 0; }
int CTvMetadata::GetAllTags(CStringArray&) { return 0; }
int CTvMetadata::DeleteMetadata(TV_DATASET_TILE_ID) { return 0; }
int CTvMetadata::InsertMetaTemplate(CString&) { return 0; }
int CTvMetadata::GetMetaTemplates(CStringArray&) { return 0; }
int CTvMetadata::SetMaping(CString&) { return 0; }
int CTvMetadata::RefreshMetadata(CString) { return 0; }
int CTvMetadata::CheckMetadata(int) { return 0; }
int CTvMetadata::ExportSql(CString) { return 0; }
int CTvMetadata::ImportSql(CString) { return 0; }
int CTvMetadata::AddMetadataDesc(TV_DATASET_TILE_ID, TV_META_ELEMENT&) { return 0; }
int CTvMetadata::GetMetadataDesc(int, TV_META_ELEMENT&, int) { return 0; }
int CTvMetadata::ModifyMetadataDesc(int, TV_META_ELEMENT&, int) { return 0; }
int CTvMetadata::DeleteMetadataDesc(int, int) { return 0; }
int CTvMetadata::GetMetaTemplate(CString&, CString&) { return 0; }
int CTvMetadata::GetMaping(TvMetaMapping&) { return 1; }
void CTvMetadata::PrepareInit(int) {}
void CTvMetadata::ParseMetadata(CMarkup&, TV_META_ELEMENT&) {}

// ---------------------------------------------------------------------------
// Charsets
// ---------------------------------------------------------------------------
int CTvMetadata::GetFileCharset(CString& strPath)
{
    CFile file;
    if (!file.Open(strPath, CFile::modeRead))
        return 0;
    std::string head;
    // Reads on while bUntil answers true for the text so far; false when
    // the file cannot be read.
    const auto readOn = [&](bool (*bUntil)(const char*, size_t)) {
        char buf[4096];
        for (;;) {
            UINT n = 0;
            try {
                n = file.Read(buf, sizeof buf);
            } catch (CException* e) {
                e->Delete();
                file.Abort();
                return false;
            }
            if (n == 0)
                return true;
            head.append(buf, n);
            if (!bUntil(head.data(), head.size()))
                return true;
        }
    };
    // The head of the file, up to the end of the declaration that opens it.
    if (!readOn(tv::meta::DeclarationGoesOn))
        return 0;
    const int nDeclared = tv::meta::DeclaredCharset(head.data(), head.size());
    if (nDeclared != tv::meta::kNoEncodingNamed) {
        file.Close();
        return nDeclared;
    }
    // No encoding named: the bytes tell. Documents written on GBK systems
    // often carry a declaration without an encoding over GBK bytes, so only
    // a text that is UTF-8 (valid, with a character beyond ASCII) is read
    // as UTF-8; any other is read as it stands.
    if (!readOn([](const char*, size_t) { return true; }))
        return 0;
    file.Close();
    return tv::IsUtf8Text(head.data(), head.size()) ? CTvTextCodec::csUTF8 : 0;
}

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool HasByteOrderMark(const char* p, size_t n) { return n >= 3 && std::memcmp(p, kByteOrderMark, 3) == 0; }

// Where the declaration's parts stand in the text (offsets from its start).
struct Declaration {
    size_t nVersionEnd = 0;  // past the version's closing quote; 0 without one
    bool bEncoding = false;
    size_t nNameBegin = 0;   // the encoding's name, between its quotes
    size_t nNameEnd = 0;
};

// The offset of "<?xml" that opens the text (after a byte-order mark and
// blanks), or n when the text does not open so (as far as it goes).
size_t DeclarationStart(const char* p, size_t n)
{
    size_t i = HasByteOrderMark(p, n) ? 3 : 0;
    while (i < n && IsBlank(p[i]))
        ++i;
    return i;
}

// The XML declaration that opens the text, read as its pseudo-attributes
// (name = 'value' or "value"); false when the text opens with none.
bool FindDeclaration(const char* p, size_t n, Declaration& d)
{
    size_t i = DeclarationStart(p, n);
    if (n - i < 6 || std::memcmp(p + i, "<?xml", 5) != 0 || !IsBlank(p[i + 5]))
        return false;
    size_t end = i + 5;
    while (end + 1 < n && !(p[end] == '?' && p[end + 1] == '>'))
        ++end;
    if (end + 1 >= n)
        return false;
    i += 5;
    for (;;) {
        while (i < end && IsBlank(p[i]))
            ++i;
        const size_t nameBegin = i;
        while (i < end && !IsBlank(p[i]) && p[i] != '=')
            ++i;
        const std::string name(p + nameBegin, i - nameBegin);
        while (i < end && IsBlank(p[i]))
            ++i;
        if (name.empty() || i >= end || p[i] != '=')
            break;
        ++i;
        while (i < end && IsBlank(p[i]))
            ++i;
        if (i >= end || (p[i] != '"' && p[i] != '\''))
            break;
        const char quote = p[i++];
        const size_t valueBegin = i;
        while (i < end && p[i] != quote)
            ++i;
        if (i >= end)
            break;
        const size_t valueEnd = i++;
        if (name == "version") {
            d.nVersionEnd = i;
        } else if (name == "encoding" && !d.bEncoding) {
            d.bEncoding = true;
            d.nNameBegin = valueBegin;
            d.nNameEnd = valueEnd;
        }
    }
    return true;
}

}  // namespace

namespace tv {
namespace meta {

bool NeedsConversion(int nCharset) { return nCharset >= 65536 && nCharset != CTvToolkit::GetCharset(); }

int DeclaredCharset(const char* p, size_t n)
{
    if (HasByteOrderMark(p, n))
        return CTvTextCodec::csUTF8;
    Declaration d;
    if (!FindDeclaration(p, n, d) || !d.bEncoding)
        return kNoEncodingNamed;
    const CString name(p + d.nNameBegin, static_cast<int>(d.nNameEnd - d.nNameBegin));
    if (name.CompareNoCase("UTF-8") == 0)
        return CTvTextCodec::csUTF8;
    if (name.CompareNoCase("ISO-8859-1") == 0)
        return CTvTextCodec::csISO8859_1;
    if (name.CompareNoCase("GB2312") == 0)
        return CTvTextCodec::csGB2312;
    return 0;
}

bool DeclarationGoesOn(const char* p, size_t n)
{
    if (HasByteOrderMark(p, n))
        return false;
    const size_t i = DeclarationStart(p, n);
    if (i == n)
        return true;  // blanks so far
    // Until "<?xml" and a blank have come, go on only while they may.
    const size_t have = std::min<size_t>(n - i, 6);
    if (std::memcmp(p + i, "<?xml ", std::min<size_t>(have, 5)) != 0 || (have == 6 && !IsBlank(p[i + 5])))
        return false;
    if (have < 6)
        return true;
    for (size_t k = i + 5; k + 1 < n; ++k)
        if (p[k] == '?' && p[k + 1] == '>')
            return false;
    return true;
}

void DeclareCharset(CString& strText, int nCharset)
{
    std::string text = strText.Str();
    if (HasByteOrderMark(text.data(), text.size()))
        text.erase(0, 3);
    Declaration d;
    if (FindDeclaration(text.data(), text.size(), d)) {
        const std::string name(static_cast<const char*>(CTvTextCodec::GetCharsetName(nCharset)));
        if (d.bEncoding)
            text.replace(d.nNameBegin, d.nNameEnd - d.nNameBegin, name);
        else
            text.insert(d.nVersionEnd ? d.nVersionEnd : DeclarationStart(text.data(), text.size()) + 5,
                        " encoding=\"" + name + "\"");
    }
    strText = CString(text);
}

bool LoadConverted(CMarkup& doc, const CString& strPath, int nCharset)
{
    if (!doc.Load(strPath))
        return false;
    CString text = doc.GetDoc();
    // The mark says only what the charset is: no character of the text.
    if (HasByteOrderMark(text, static_cast<size_t>(text.GetLength())))
        text = text.Mid(3);
    // Bytes that are no text of the charset read from (GBK bytes under a
    // UTF-8 declaration, say) would come out as "?".
    std::string wide;
    const bool bValid = tv::ConvertCharset(tv::IconvCharsetName(CTvTextCodec::GetCharsetName(nCharset)), "WCHAR_T",
                                           text.Str(), wide);
    CTvTextCodec codec;
    codec.Open(CTvTextCodec::GetCharsetName(CTvToolkit::GetCharset()), CTvTextCodec::GetCharsetName(nCharset));
    codec.Convert(text);
    codec.Close();
    // The text is the system's now, and says so to whoever reads it later
    // (a registered template, an export).
    DeclareCharset(text, CTvToolkit::GetCharset());
    return doc.SetDoc(text) && bValid;
}

CString WriteTempCopy(const CString& strText, const CString& strTemplate)
{
    // A folder of its own, so that the copy can carry the template's name
    // without meeting any other file.
    const CString folder = CTvToolkit::GetTempPathA();
    std::string made = tv::FileSystemPath(folder + "MetaXXXXXX");
    if (!mkdtemp(&made[0]))
        return CString();
    // The folder as given, then the name made (ASCII).
    const CString dir = folder + CString(made.substr(made.size() - 10).c_str());
    CString strDir, strName, strExt;
    CTvToolkit::SplitPath(strTemplate, strDir, strName, strExt);
    const CString path = dir + "/" + strName + ".xml";
    // A copy not written whole goes from the folder it was made in.
    tv::OwnFile copy;
    const int fd = copy.Make(tv::FileSystemPath(path), O_WRONLY);
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) {
            ::close(fd);
            copy.Remove();
        }
        RemoveDirectory(dir);
        return CString();
    }
    const size_t n = static_cast<size_t>(strText.GetLength());
    const bool ok = std::fwrite(static_cast<const char*>(strText), 1, n, f) == n;
    if (std::fclose(f) != 0 || !ok) {
        copy.Remove();
        RemoveDirectory(dir);
        return CString();
    }
    return path;
}

// The document itself is walked: a copy would cost as much as the parse.
int Depth(CMarkup& doc, int nLimit)
{
    doc.ResetPos();
    if (!doc.FindElem())
        return 0;
    int depth = 1, deepest = 1;
    for (;;) {
        if (doc.FindChildElem()) {
            doc.IntoElem();
            deepest = std::max(deepest, ++depth);
            if (deepest > nLimit)
                return deepest;
            continue;
        }
        for (;;) {
            if (doc.FindElem())
                break;
            if (!doc.OutOfElem())
                return deepest;
            --depth;
        }
    }
}

}  // namespace meta
}  // namespace tv

// ---------------------------------------------------------------------------
// Import
// ---------------------------------------------------------------------------
int CTvMetadata::ImportMetadata(TV_DATASET_TILE_ID id, CString& strMetaFile, CString& strTemplate,
                                CString /*strIgnored*/)
{
    m_id = id;
    // The import writes: a read-only data source refuses it before anything
    // is read or registered.
    if (m_pDataSource && m_pDataSource->IsReadOnly()) {
        TvGetLogManageObj()->StoreItem(13117, TV_LOG_ARGUMENT);
        return FALSE;
    }
    PrepareInit(id.bVector);
    CMarkup out, file, tmpl;
    bool bTemplate = false;
    if (!strTemplate.IsEmpty()) {
        // A template that is no well-formed document, or whose bytes are
        // no text of its charset, refuses the import. One that reads is
        // registered with the engine before the document that uses it is
        // stored; it stays registered when the import fails later.
        if (CTvToolkit::IsFileExisted(strTemplate)) {
            const int nCharset = GetFileCharset(strTemplate);
            if (!tv::meta::NeedsConversion(nCharset)) {
                if (!tmpl.Load(strTemplate))
                    return FALSE;
                InsertMetaTemplate(strTemplate);
            } else {
                if (!tv::meta::LoadConverted(tmpl, strTemplate, nCharset))
                    return FALSE;
                // The engine gets the converted text in a file of its own
                // that bears the template's name.
                CString strCopy = tv::meta::WriteTempCopy(tmpl.GetDoc(), strTemplate);
                if (!strCopy.IsEmpty())
                    InsertMetaTemplate(strCopy);
            }
            bTemplate = true;
        } else {
            CString text;
            if (GetMetaTemplate(strTemplate, text)) {
                if (!tmpl.SetDoc(text))
                    return FALSE;
                bTemplate = true;
            }
        }
    }
    // The document stored: the merge's output, or the file or the template
    // itself when there is nothing to merge (no copy of either).
    CMarkup* pDoc = &out;
    bool bChecked = false;
    if (!strMetaFile.IsEmpty() && CTvToolkit::IsFileExisted(strMetaFile)) {
        // A metadata file that does not read as XML, or whose bytes are no
        // text of its charset, is refused.
        const int nCharset = GetFileCharset(strMetaFile);
        const bool bRead = tv::meta::NeedsConversion(nCharset) ? tv::meta::LoadConverted(file, strMetaFile, nCharset)
                                                               : file.Load(strMetaFile);
        if (!bRead)
            return FALSE;
        if (bTemplate) {
            // The merge checks the depth of both documents, and what it
            // makes is no deeper than the deeper of them.
            if (!MatchingMetaData(out, file, tmpl))
                return FALSE;
            bChecked = true;
        } else {
            pDoc = &file;
        }
    } else if (bTemplate) {
        pDoc = &tmpl;
    } else {
        return FALSE;
    }
    pDoc->ResetPos();
    if (!pDoc->FindElem() || (!bChecked && tv::meta::Depth(*pDoc, kMaxDepth) > kMaxDepth))
        return FALSE;
    // The old metadata goes only now that the new document is ready, and
    // together with the store of the new one.
    pDoc->ResetPos();
    pDoc->FindElem();
    return ReplaceMetadata(id, *pDoc) ? TRUE : FALSE;
}

int CTvMetadata::ReplaceMetadata(TV_DATASET_TILE_ID id, CMarkup& doc)
{
    DeleteMetadata(id);
    TV_META_ELEMENT parent;
    ParseMetadata(doc, parent);
    return TRUE;
}

int CTvMetadata::MatchingMetaData(CMarkup& out, CMarkup& file, CMarkup& tmpl)
{
    if (tv::meta::Depth(file, kMaxDepth) > kMaxDepth || tv::meta::Depth(tmpl, kMaxDepth) > kMaxDepth)
        return FALSE;
    file.ResetPos();
    tmpl.ResetPos();
    const bool bFileRoot = file.FindElem();
    const bool bTmplRoot = tmpl.FindElem();
    if (!bFileRoot || !bTmplRoot || file.GetTagName().CompareNoCase(tmpl.GetTagName()) != 0) {
        out.SetDoc(file.GetDoc());
        return TRUE;
    }
    out.SetDoc("");
    out.AddElem(file.GetTagName());
    return MatchingElem(out, file, tmpl);
}

int CTvMetadata::MatchingElem(CMarkup& out, CMarkup& file, CMarkup& tmpl)
{
    // The depth was checked before the merge started, so this recursion
    // goes at most kMaxDepth levels down.
    CStringArray matched;
    file.ResetChildPos();
    while (file.FindChildElem()) {
        const CString name = file.GetChildTagName();
        tmpl.ResetChildPos();
        if (!tmpl.FindChildElem(name)) {
            out.AddChildSubDoc(file.GetChildSubDoc());
            continue;
        }
        matched.Add(name);
        CString value = file.GetChildData();
        if (value.IsEmpty())
            value = tmpl.GetChildData();
        out.AddChildElem(name, value);
        out.IntoElem();
        file.IntoElem();
        tmpl.IntoElem();
        MatchingElem(out, file, tmpl);
        out.OutOfElem();
        file.OutOfElem();
        tmpl.OutOfElem();
    }
    tmpl.ResetChildPos();
    while (tmpl.FindChildElem()) {
        const CString name = tmpl.GetChildTagName();
        bool bMatched = false;
        for (int i = 0; i < matched.GetSize() && !bMatched; ++i)
            bMatched = matched[i] == name;
        if (!bMatched)
            out.InsertChildSubDoc(tmpl.GetChildSubDoc());
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// One element, the header, owner lists
// ---------------------------------------------------------------------------
int CTvMetadata::SetMetadataElement(int nID, CString strName, CString strValue, int /*nIgnored*/)
{
    TV_META_ELEMENT element;
    element.lID = nID;
    element.strName = strName;
    element.strValue = strValue;
    return ModifyMetadataDesc(nID, element, 1);
}

CString CTvMetadata::GetMetadataHeader()
{
    return "<?xml version=\"1.0\" encoding=\"" + CTvTextCodec::GetCharsetName(CTvToolkit::GetCharset()) + "\"?>";
}

namespace {

bool Less(const TV_DATASET_TILE_ID& a, const TV_DATASET_TILE_ID& b)
{
    if (a.bVector != b.bVector)
        return a.bVector < b.bVector;
    if (a.lDatasetID != b.lDatasetID)
        return a.lDatasetID < b.lDatasetID;
    return a.lTileID < b.lTileID;
}

bool Same(const TV_DATASET_TILE_ID& a, const TV_DATASET_TILE_ID& b)
{
    return a.bVector == b.bVector && a.lDatasetID == b.lDatasetID && a.lTileID == b.lTileID;
}

}  // namespace

void CTvMetadata::q_Sort(TV_DATASET_TILE_ID* pItems, long nCount)
{
    if (pItems && nCount > 1)
        std::sort(pItems, pItems + nCount, Less);
}

long CTvMetadata::FindIndex(TV_DATASET_TILE_ID* pKey, TV_DATASET_TILE_ID* pItems, long nCount)
{
    if (!pKey || !pItems || nCount <= 0)
        return -1;
    const TV_DATASET_TILE_ID* p = std::lower_bound(pItems, pItems + nCount, *pKey, Less);
    return p != pItems + nCount && Same(*p, *pKey) ? static_cast<long>(p - pItems) : -1;
}

int CTvMetadata::GetIntersetTileIds(CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>& aResult,
                                    CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>& aFirst,
                                    CArray<TV_DATASET_TILE_ID, TV_DATASET_TILE_ID>& aSecond)
{
    const long n1 = aFirst.GetSize();
    if (n1 == 0)
        return 1;
    q_Sort(aFirst.GetData(), n1);
    const long n2 = aSecond.GetSize();
    if (n2 == 0)
        return 1;
    q_Sort(aSecond.GetData(), n2);
    aResult.RemoveAll();
    aResult.SetSize(0, 256);
    TV_DATASET_TILE_ID* first = aFirst.GetData();
    TV_DATASET_TILE_ID* second = aSecond.GetData();
    // Each distinct ID once: from the top of the first list down, the ID
    // below every change of value, then the greatest ID last.
    for (long k = n1 - 1; k >= 1; --k)
        if (!Same(first[k], first[k - 1]) && FindIndex(&first[k - 1], second, n2) >= 0)
            aResult.Add(first[k - 1]);
    if (FindIndex(&first[n1 - 1], second, n2) >= 0)
        aResult.Add(first[n1 - 1]);
    return 1;
}
