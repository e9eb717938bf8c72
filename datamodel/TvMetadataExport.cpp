// Metadata export: the owner's document from its stored elements, filled
// into a template or rebuilt from the elements' levels, with the system
// items computed from the live dataset; and the tag mapping file.
#include "datamodel/TvMetadata.h"

#include "afx/File.h"
#include "datamodel/TvDataSource.h"
#include "datamodel/TvMetadataDoc.h"
#include "datamodel/TvQueryDef.h"
#include "datamodel/TvRecordset.h"
#include "tvbase/Markup.h"
#include "tvbase/TvToolkit.h"
#include "tvimgio/TvTextCodec.h"
#include "vector/DatasetVector.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

using Elements = CArray<TV_META_ELEMENT, TV_META_ELEMENT>;

// The callers pass "%.16f", so a bound of 116.5 is written as 116.5000000000000000.
CString Number(const char* pszFormat, double d)
{
    CString s;
    s.Format(pszFormat, d);
    return s;
}

// A count that is not known is held as -1 and is written as "-1", not left out.
CString Count(long n)
{
    CString s;
    s.Format("%ld", n);
    return s;
}

// The date part has a fixed form, as 2004-03-09; %X gives the time of day in the form of the
// current locale.
CString Time(const COleDateTime& t) { return t.Format("%Y-%m-%d %X"); }

// These names go into the exported dataset list as text, so changing one changes the documents. A
// type not listed here gives "", and its element is then written with empty text.
const char* TypeName(int nType)
{
    switch (nType) {
    case 0: return "Tabular";
    case 1: return "Point";
    case 3: return "Line";
    case 4: return "Network";
    case 5: return "Region";
    case 6: return "Parcel";
    case 7: return "Text";
    case 33: return "Traverse";
    case 35: return "LineM";
    case 81: return "Image";
    case 82: return "MrSID";
    case 83: return "Grid";
    case 84: return "DEM";
    case 85: return "ECW";
    case 101: return "PointZ";
    case 103: return "LineZ";
    case 105: return "RegionZ";
    case 107: return "TextZ";
    case 137: return "PointGL";
    case 139: return "TIN";
    case 149: return "CAD";
    default: return "";
    }
}

// Item names from the mapping match in any case. The mapping's keys do not: Lookup compares them
// exactly.
bool Is(const CString& item, const char* pszName) { return item.CompareNoCase(pszName) == 0; }

// The elements in document order: the root first, then along the next-ID
// links from it; elements the links do not reach keep their order after
// those that they do.
void DocumentOrder(Elements& elements)
{
    // The caller must have put the root at index 0, since the walk along the links starts there.
    const long n = elements.GetSize();
    if (n < 2)
        return;
    // Elements the store delivers along their links need nothing.
    bool bLinked = true;
    for (long i = 0; i + 1 < n && bLinked; ++i)
        bLinked = elements[i].lNextID == elements[i + 1].lID;
    if (bLinked)
        return;
    // With a duplicate ID, emplace keeps the first element. The later one cannot be reached by a
    // link and joins the tail in the store's order.
    std::map<int32_t, long> byID;
    for (long i = 0; i < n; ++i)
        byID.emplace(elements[i].lID, i);
    std::vector<bool> used(static_cast<size_t>(n), false);
    std::vector<long> order;
    order.push_back(0);
    used[0] = true;
    // Follow the links while they lead to an unused element.
    long cur = 0;
    // Each pass marks one more element as used, so links that form a ring end the loop too.
    // Example: IDs 10, 12, 11 with links 10 to 11 to 12 give the index order 0, 2, 1, which is 10,
    // 11, 12.
    for (;;) {
        const auto it = byID.find(elements[cur].lNextID);
        if (it == byID.end() || used[static_cast<size_t>(it->second)])
            break;
        cur = it->second;
        used[static_cast<size_t>(cur)] = true;
        order.push_back(cur);
    }
    // Links that break off (or elements delivered without them) keep the
    // order the store gave.
    for (long i = 0; i < n; ++i)
        if (!used[static_cast<size_t>(i)])
            order.push_back(i);
    // Elements already in document order keep it.
    bool bSame = true;
    for (long i = 0; i < n && bSame; ++i)
        bSame = order[static_cast<size_t>(i)] == i;
    if (bSame)
        return;
    // The new order is built in a second array because moving elements within the first would
    // overwrite some that are still to be read.
    Elements sorted;
    sorted.SetSize(n);
    for (long i = 0; i < n; ++i)
        sorted[i] = elements[order[static_cast<size_t>(i)]];
    elements.Copy(sorted);
}

}  // namespace

// ---------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------
int CTvMetadata::GetMetadata(TV_DATASET_TILE_ID id, CString& strOut, CString strTemplate)
{
    // Every export describes its owner anew: nothing of an earlier owner
    // may show.
    m_rcBounds = CRect2D();
    // Stays -1 for a dataset that is not a vector one, as only the vector branches below set a
    // count.
    m_lObjectCount = -1;
    m_strDatasetName.Empty();
    m_strExtra.Empty();
    // Zero is midnight of 30 December 1899 in OLE time. A time item shows that date when no
    // dataset supplies a real one.
    m_dtCreated = COleDateTime(0.0);
    m_dtUpdated = COleDateTime(0.0);
    m_fieldInfos.RemoveAll();
    m_bInfoLoaded = FALSE;

    // ReadMaping reads this member: a dataset ID of 0 tells it that the document describes the
    // whole data source.
    m_id = id;
    // The data source itself has no dataset to open, so its description counts as loaded.
    // Otherwise SetValuebyTemplate would fill mapped tags with their own names.
    if (id.lDatasetID == 0 && id.lTileID == 0)
        m_bInfoLoaded = TRUE;

    // The description of the owner.
    CTvDataset* pFound = nullptr;
    if (m_pDataSource) {
        for (long d = 0; d < m_pDataSource->GetDatasetCount(); ++d) {
            CTvDataset* ds = m_pDataSource->GetDatasetAt(d);
            if (ds && ds->GetID() == id.lDatasetID) {
                pFound = ds;
                break;
            }
        }
    }
    if (pFound) {
        // The export must leave the dataset as it found it, so the open state is noted before Open
        // and decides about Close at the end.
        const bool bWasOpen = pFound->IsOpen() != 0;
        bool bCompanionOpened = false;
        CDatasetVector* pCompanion = nullptr;
        // A dataset that does not open does not stop the export: the stored elements are still
        // written, with m_bInfoLoaded left FALSE.
        if (pFound->Open()) {
            m_dtCreated = pFound->GetDateCreated();
            m_dtUpdated = pFound->GetDateLastUpdated();
            m_strDatasetName = pFound->GetName();
            auto* pVector = dynamic_cast<CDatasetVector*>(pFound);
            bool bLoaded = true;
            if (!pFound->IsVector() || !pVector) {
                m_rcBounds = pFound->GetBounds();
            } else if (id.lTileID <= 0) {
                m_rcBounds = pFound->GetBounds();
                m_lObjectCount = pFound->GetObjectCount();
                m_strExtra.Empty();
                m_fieldInfos.RemoveAll();
                pVector->GetFieldInfos(m_fieldInfos, FALSE, 4);
            } else {
                // A tile: its bounds, count and name from the tile companion.
                m_strDatasetName = pVector->GetMiniatureDtName();
                pCompanion = pVector->GetNextDataset();
                bLoaded = !m_strDatasetName.IsEmpty() && pCompanion;
                if (bLoaded) {
                    // Noted before Open, so that a companion somebody else holds open is not
                    // closed below.
                    bCompanionOpened = !pCompanion->IsOpen();
                    pCompanion->Open();
                    CTvQueryDef def;
                    def.m_strFilter.Format("Tvid = %d ", static_cast<int>(id.lTileID));
                    def.m_nCursorType = 3;
                    CTvRecordset* rs = pCompanion->Query(def);
                    bLoaded = rs != nullptr;
                    if (rs) {
                        COleVariant v;
                        // Writes to d only when the field is there and its value has become a
                        // double; otherwise the bound keeps the value it was reset to.
                        const auto real = [&](const char* pszField, double& d) {
                            if (rs->GetFieldValue(pszField, v)) {
                                v.ChangeType(VT_R8);
                                if (v.vt == VT_R8)
                                    d = v.dblVal;
                            }
                        };
                        real("TvSdriw", m_rcBounds.left);
                        real("TvSdriN", m_rcBounds.top);
                        real("TvSdriE", m_rcBounds.right);
                        real("TvSdriS", m_rcBounds.bottom);
                        if (rs->GetFieldValue("TvRecordCount", v)) {
                            v.ChangeType(VT_I4);
                            if (v.vt == VT_I4)
                                m_lObjectCount = v.lVal;
                        }
                        // The tile's own name replaces the companion's name set above; without a
                        // text value in this field the companion's name stays.
                        if (rs->GetFieldValue("TvLibTileName", v) && v.vt == VT_BSTR)
                            tv::VariantToText(v, m_strDatasetName);
                        // The recordset is closed and handed back to the companion that made it
                        // before the companion itself may be closed.
                        rs->Close();
                        pCompanion->ReleaseRecordset(rs);
                    }
                }
            }
            m_bInfoLoaded = bLoaded ? TRUE : FALSE;
        }
        if (!bWasOpen && pFound->IsOpen())
            pFound->Close();
        if (pCompanion && bCompanionOpened && pCompanion->IsOpen())
            pCompanion->Close();
    }

    // The stored elements, the root first, in document order.
    CString strFilter;
    // For dataset 5 and tile 0 this gives " TvRID = 5 and TvTileID = 0 order by TvOID".
    strFilter.Format(" TvRID = %ld and TvTileID = %ld order by TvOID", static_cast<long>(id.lDatasetID),
                     static_cast<long>(id.lTileID));
    Elements elements;
    QueryMetadataWithFilter(strFilter, elements);
    // A FALSE from here on leaves strOut alone, but m_id and the description members already
    // belong to the new owner.
    if (elements.GetSize() == 0)
        return FALSE;
    // The mapping is fetched once and kept for later exports; while it is still empty, each export
    // that gets this far asks the engine again.
    if (m_mapping.IsEmpty())
        GetMaping(m_mapping);
    long nRoot = -1;
    for (long i = 0; i < elements.GetSize() && nRoot < 0; ++i)
        if (elements[i].lLevel == 0)
            nRoot = i;
    if (nRoot < 0)
        return FALSE;
    // The root changes places with the first element, because DocumentOrder and the rebuilding
    // both start at index 0. The displaced element is put right by the links if they reach it.
    if (nRoot != 0) {
        const TV_META_ELEMENT root = elements[nRoot];
        elements[nRoot] = elements[0];
        elements[0] = root;
    }
    DocumentOrder(elements);
    // Levels count from 0, so 255 is the deepest one taken and makes a document of 256 levels.
    // This runs before any text is built, for both kinds of export.
    for (long i = 0; i < elements.GetSize(); ++i)
        if (elements[i].lLevel < 0 || elements[i].lLevel >= kMaxDepth)
            return FALSE;

    CMarkup doc;
    if (!strTemplate.IsEmpty()) {
        // An existing file takes precedence over a stored template of the same name.
        if (CTvToolkit::IsFileExisted(strTemplate)) {
            const int nCharset = GetFileCharset(strTemplate);
            // The engine is given the converted copy, not the original file. If the copy cannot be
            // written, it is not registered and the export goes on with the document in memory.
            if (tv::meta::NeedsConversion(nCharset)) {
                tv::meta::LoadConverted(doc, strTemplate, nCharset);
                CString strCopy = tv::meta::WriteTempCopy(doc.GetDoc(), strTemplate);
                if (!strCopy.IsEmpty())
                    InsertMetaTemplate(strCopy);
            } else {
                doc.Load(strTemplate);
            }
        } else {
            CString text;
            GetMetaTemplate(strTemplate, text);
            doc.SetDoc(text);
        }
        // Must come before SetValuebyTemplate, which recurses once per level and has no limit of
        // its own.
        if (tv::meta::Depth(doc, kMaxDepth) > kMaxDepth)
            return FALSE;
        // Depth leaves the position anywhere, so the search for the root has to start afresh.
        doc.ResetPos();
        if (doc.FindElem())
            SetValuebyTemplate(doc, elements);
        strOut = doc.GetDoc();
        // The document is the system's text (a template file that needed
        // it was converted, a stored template is kept so, the stored
        // values are): a declaration that says otherwise is made to say so.
        // A declaration without an encoding means UTF-8 to XML readers.
        const int nDeclared = tv::meta::DeclaredCharset(strOut, static_cast<size_t>(strOut.GetLength()));
        // A template declaring "UTF-8" gives 65536 and is renamed if the system's charset differs;
        // one declaring "GB2312" gives 134 and stays as it is.
        if (nDeclared == tv::meta::kNoEncodingNamed || tv::meta::NeedsConversion(nDeclared))
            tv::meta::DeclareCharset(strOut, CTvToolkit::GetCharset());
        return TRUE;
    }

    // Rebuilt from the levels.
    long nLevel = elements[0].lLevel;
    // nLevel is the level of the element added last. Levels 0, 1, 2, 1 add the root, enter it,
    // enter its child, then leave once, so the fourth element becomes a sibling of the second.
    for (long i = 0; i < elements.GetSize(); ++i) {
        TV_META_ELEMENT& e = elements[i];  // the list is this call's own copy
        if (e.lLevel > nLevel) {
            doc.IntoElem();
        } else if (e.lLevel < nLevel) {
            // A drop may span several levels: going from 3 to 1 leaves two parents.
            for (long k = 0; k < nLevel - e.lLevel; ++k)
                doc.OutOfElem();
        }
        ReadMaping(doc, e);
        nLevel = e.lLevel;
    }
    strOut = doc.GetDoc();
    return TRUE;
}

// Adds one element at the level GetMetadata has already moved to. The tag is the stored one; the
// text is the stored one too unless the mapping ties the tag to a system item. The position must
// end on the new element, since the next IntoElem enters it.
int CTvMetadata::ReadMaping(CMarkup& doc, TV_META_ELEMENT& element)
{
    // Lookup is exact, so only upper-case keys can match here; FilledMaping makes such keys when
    // bForward is 0.
    CString upper(element.strName);
    upper.MakeUpper();
    CString item;
    if (m_mapping.IsEmpty() || !m_mapping.Lookup(upper, item)) {
        doc.AddElem(element.strName, element.strValue);
        return 1;
    }
    const bool bWhole = m_id.lDatasetID == 0;
    // Without field descriptions the item falls through to the end, where its stored text is
    // cleared rather than written.
    if (Is(item, "TvFieldinfos") && m_fieldInfos.GetSize() > 0) {
        doc.AddElem(element.strName);
        doc.AddChildSubDoc(m_fieldInfos.ToXML());
        return 1;
    }
    // For a single dataset or tile the condition fails and the element keeps its stored text; the
    // dataset list below follows the same rule.
    if (Is(item, "TvPjCoordsys") && bWhole) {
        doc.AddElem(element.strName);
        if (m_pDataSource)
            doc.AddChildSubDoc(m_pDataSource->m_coordSys.ToXML(20031211));
        return 1;
    }
    if (Is(item, "TvDatasetInfos") && bWhole) {
        doc.AddElem(element.strName);
        if (m_pDataSource) {
            for (long d = 0; d < m_pDataSource->GetDatasetCount(); ++d) {
                CTvDataset* ds = m_pDataSource->GetDatasetAt(d);
                if (!ds)
                    continue;
                doc.AddChildElem("数据集");
                // The next elements belong inside the entry just added; the matching OutOfElem
                // returns to the list element, so the next dataset is added beside this one.
                doc.IntoElem();
                doc.AddChildElem("名字", ds->GetName());
                doc.AddChildElem("类型", TypeName(ds->GetType()));
                if (ds->IsVector())
                    doc.AddChildElem("记录数", Count(ds->GetObjectCount()));
                doc.AddChildElem("创建时间", Time(ds->GetDateCreated()));
                doc.AddChildElem("更新时间", Time(ds->GetDateLastUpdated()));
                doc.AddChildElem("创建者", "");
                doc.OutOfElem();
            }
        }
        return 1;
    }
    // The stored text is the default, kept for an item that none of the branches below knows.
    CString text = element.strValue;
    if (Is(item, "TvWestBL"))
        text = Number("%.16f", m_rcBounds.left);
    else if (Is(item, "TvNorthBL"))
        text = Number("%.16f", m_rcBounds.top);
    else if (Is(item, "TvEastBL"))
        text = Number("%.16f", m_rcBounds.right);
    else if (Is(item, "TvSouthBL"))
        text = Number("%.16f", m_rcBounds.bottom);
    else if (Is(item, "TvDTCreateTime"))
        text = Time(m_dtCreated);
    else if (Is(item, "TvDTLastUpdateTime"))
        text = Time(m_dtUpdated);
    else if (Is(item, "TvObjectCount"))
        text = Count(m_lObjectCount);
    else if (Is(item, "TvDatasetName"))
        text = m_strDatasetName;
    else if (Is(item, "TvFieldinfos"))
        text.Empty();
    doc.AddElem(element.strName, text);
    return 1;
}

// The template decides which elements appear: a stored element whose tag it lacks is not written.
// Works on the element doc stands on, then on its children, and answers FALSE when there is no
// current element.
int CTvMetadata::SetValuebyTemplate(CMarkup& doc, Elements& elements)
{
    // The template's depth was checked before: the recursion stays within
    // kMaxDepth levels.
    const CString tag = doc.GetTagName();
    if (tag.IsEmpty())
        return FALSE;
    CString item;
    CString look = tag;
    // The tag is looked up as the template spells it, whereas ReadMaping looks up its upper-case
    // form.
    if (m_mapping.Lookup(tag, item)) {
        // With no live description the tag's own name stands in as the text, and the children are
        // not visited.
        if (!m_bInfoLoaded) {
            doc.SetData(tag);
            return TRUE;
        }
        bool bSet = true;
        if (Is(item, "TvWestBL"))
            doc.SetData(Number("%.16f", m_rcBounds.left));
        else if (Is(item, "TvNorthBL"))
            doc.SetData(Number("%.16f", m_rcBounds.top));
        else if (Is(item, "TvEastBL"))
            doc.SetData(Number("%.16f", m_rcBounds.right));
        else if (Is(item, "TvSouthBL"))
            doc.SetData(Number("%.16f", m_rcBounds.bottom));
        else if (Is(item, "TvDTCreateTime"))
            doc.SetData(Time(m_dtCreated));
        else if (Is(item, "TvDTLastUpdateTime"))
            doc.SetData(Time(m_dtUpdated));
        else if (Is(item, "TvObjectCount"))
            doc.SetData(Count(m_lObjectCount));
        else if (Is(item, "TvDatasetName"))
            doc.SetData(m_strDatasetName);
        else if (Is(item, "TvFieldinfos")) {
            doc.AddChildSubDoc(m_fieldInfos.ToXML());
            doc.SetData(tag);
        } else
            bSet = false;
        if (bSet)
            return TRUE;
        // A mapped name that is no computed item here serves as an alias: with TITLE mapped to
        // CAPTION, the template's TITLE takes the text of the stored CAPTION.
        look = item;
    }
    // The first stored element of that name, in document order, supplies the text. A tag without a
    // match keeps the template's text.
    for (long i = 0; i < elements.GetSize(); ++i) {
        if (elements[i].strName.CompareNoCase(look) == 0) {
            doc.SetData(elements[i].strValue);
            break;
        }
    }
    doc.ResetChildPos();
    // Each IntoElem needs its OutOfElem, or the search would go on among the grandchildren instead
    // of with the next child.
    while (doc.FindChildElem()) {
        doc.IntoElem();
        SetValuebyTemplate(doc, elements);
        doc.OutOfElem();
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// The mapping file
// ---------------------------------------------------------------------------
void CTvMetadata::FilledMaping(CString& strFile, int bForward)
{
    // Pairs are added to what the mapping already holds, and a key met again takes the later
    // value.
    CStdioFile file;
    if (!file.Open(strFile, CFile::modeRead | CFile::typeText)) {
        m_mapping.RemoveAll();
        return;
    }
    CString line;
    while (file.ReadString(line)) {
        // A text line ends at a NUL byte: the mapping's keys are C strings.
        line = CString(static_cast<const char*>(line));
        int start = 0;
        while (start < line.GetLength() && line[start] == '|')
            ++start;
        // A line without a bar after its first field holds no pair and is skipped, as are blank
        // lines.
        if (line.Find('|', start) < 0)
            continue;
        CStringArray fields;
        // An empty field ends the line. For "a|b|" start reaches 4, the line's length, and the
        // empty rest stops the loop; "a|b||c|d" yields just a and b.
        while (start <= line.GetLength()) {
            const int bar = line.Find('|', start);
            const CString field = bar < 0 ? line.Mid(start) : line.Mid(start, bar - start);
            if (field.IsEmpty())
                break;
            fields.Add(field);
            if (bar < 0)
                break;
            start = bar + 1;
        }
        // A last field without a partner is dropped: "a|b|c" maps a to b and ignores c.
        for (int i = 0; i + 1 < fields.GetSize(); i += 2) {
            // Forward keys keep their spelling, as SetValuebyTemplate looks them up; reversed keys
            // are made upper-case for ReadMaping. Reversed, "TvWestBL|westbl" maps WESTBL to
            // TvWestBL.
            if (bForward) {
                m_mapping[fields[i]] = fields[i + 1];
            } else {
                CString key = fields[i + 1];
                key.MakeUpper();
                m_mapping[key] = fields[i];
            }
        }
    }
    file.Close();
}
