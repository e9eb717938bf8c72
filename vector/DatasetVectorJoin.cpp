// Attribute join: field values of a second dataset (usually a table) are
// copied into the records of this dataset whose key finds a record there.
//
// The fields to copy that this dataset lacks are created first. Each record
// of this dataset looks its key up in the second dataset with one query
// whose condition is written by the key's type; the first record that query
// yields supplies the values. Records without a match keep their values.
#include "vector/DatasetVector.h"

#include "datamodel/TvDataSource.h"
#include "datamodel/TvWriteTransaction.h"
#include "tvbase/TvErrorMsg.h"
#include "vector/TvValueCondition.h"
#include "vector/TvVectorWork.h"

#include <cmath>
#include <vector>

namespace {

const char* const kUnit = "TvDatasetVector";

void PostError(UINT nId, int nLine) { TvGetErrorMsgObj()->SetMessage(nId, nLine, kUnit); }

bool Is(const CString& strName, const char* pszName) { return strName.CompareNoCase(pszName) == 0; }

// Adds a field of the second dataset to the selection: "TvUserID" as it is,
// any other field when this dataset can create it (so a field it already
// has, or cannot take, is not copied).
void SelectField(CDatasetVector* pTarget, const CTvFieldInfo& info, std::vector<CString>& selected)
{
    for (const CString& s : selected)
        if (s.CompareNoCase(info.m_strName) == 0)
            return;
    if (Is(info.m_strName, "TvUserID")) {
        selected.push_back(info.m_strName);
        return;
    }
    CTvFieldInfo copy(info);
    if (pTarget->CreateField(copy))
        selected.push_back(info.m_strName);
}

// The join after the selection of fields.
int JoinRecords(CDatasetVector* pTarget, CDatasetVector* pJoin, const CString& strKey,
                const CTvFieldInfo& keyInfo, const CTvFieldInfo& joinKeyInfo, const std::vector<CString>& selected,
                int bShowProgress)
{
    if (selected.empty()) {
        PostError(13171, __LINE__);
        return 0;
    }

    tv::Progress dlg;
    if (bShowProgress) {
        dlg.reset(new CTvDlgProgress(tv::ProgressParent()));
        if (dlg->Create(1)) {
            dlg->ShowWindow(SW_SHOW);
            dlg->SetMessage(13170);
            dlg->SetProgressPos(0);
            tv::Repaint(dlg.get());
        } else {
            dlg.reset();
        }
    }

    CTvQueryDef def;
    def.m_lOptions = CTvQueryDef::QueryOptionAttributes;
    // One transaction of the data source's own when the caller has none.
    tv::WriteTransaction trans(pTarget);
    tv::HeldRecordset rs(pTarget, pTarget->Query(def));
    if (!rs)
        return 0;

    // The key goes into the condition under the name the second dataset
    // gives it, as its data source writes names (quoted unless plain), so
    // that the caller's text is only used to look it up and any stored name
    // stays one name.
    const CString joinKey = tv::QuotedFieldName(pJoin, joinKeyInfo.m_strName);
    rs->MoveFirst();
    const long total = rs->GetRecordCount();
    long done = 0;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        COleVariant key;
        rs->GetFieldValue(strKey, key);
        if (key.vt == VT_NULL || key.vt == VT_EMPTY) {
            ++done;
            continue;
        }
        CString condition;
        const tv::ConditionResult made =
            tv::BuildValueCondition(joinKey, keyInfo.m_nType, key, tv::ConditionStyle::Key, condition);
        if (made == tv::ConditionResult::Unsupported)
            return 0;
        if (made == tv::ConditionResult::NoValue) {
            ++done;
            continue;
        }
        def.m_strFilter = condition;
        tv::HeldRecordset match(pJoin, pJoin->Query(def));
        if (!match || match->IsBOF()) {
            ++done;
            continue;
        }
        match->MoveFirst();
        if (rs->Edit()) {
            for (const CString& name : selected) {
                COleVariant v;
                if (match->GetFieldValue(name, v))
                    rs->SetFieldValue(name, v);
            }
            rs->Update();
        }
        match.Release();
        ++done;
        if (dlg && total > 0)
            dlg->SetProgressPos(static_cast<int>(std::lround(done * 100.0 / total)));
    }
    return 1;
}

// Steps 1 to 4 of both forms: the data source may be written, both datasets
// are open and both keys exist with one type.
bool PrepareJoin(CDatasetVector* pTarget, CDatasetVector* pJoin, const CString& strKey, const CString& strJoinKey,
                 CTvFieldInfo& keyInfo, CTvFieldInfo& joinKeyInfo)
{
    if (!pJoin)
        return false;
    if (pTarget->GetDataSource() && pTarget->GetDataSource()->IsReadOnly())
        return false;
    pTarget->Open();
    pJoin->Open();
    if (!pTarget->GetFieldInfo(strKey, keyInfo, 4) || !pJoin->GetFieldInfo(strJoinKey, joinKeyInfo, 4)) {
        PostError(13140, __LINE__);
        return false;
    }
    return keyInfo.m_nType == joinKeyInfo.m_nType;
}

}  // namespace

int CDatasetVector::Joint(CDatasetVector* pTable, CString strKey, int bShowProgress)
{
    CTvFieldInfo keyInfo, joinKeyInfo;
    if (!PrepareJoin(this, pTable, strKey, strKey, keyInfo, joinKeyInfo))
        return 0;
    CTvFieldInfos infos;
    if (!pTable->GetFieldInfos(infos, FALSE, 4))
        infos.RemoveAll();
    std::vector<CString> selected;
    for (int i = 0; i < infos.GetSize(); ++i) {
        const CTvFieldInfo& info = infos[i];
        if (Is(info.m_strName, "TvGeometry") || Is(info.m_strName, "TvID"))
            continue;
        SelectField(this, info, selected);
    }
    return JoinRecords(this, pTable, strKey, keyInfo, joinKeyInfo, selected, bShowProgress);
}

int CDatasetVector::Joint(CDatasetVector* pTable, const CString& strKey, const CString& strTableKey,
                          CArray<CString, CString&>& aFields, int bShowProgress)
{
    const CString joinKey = strTableKey.IsEmpty() ? strKey : strTableKey;
    CTvFieldInfo keyInfo, joinKeyInfo;
    if (!PrepareJoin(this, pTable, strKey, joinKey, keyInfo, joinKeyInfo))
        return 0;
    CTvFieldInfos infos;
    if (!pTable->GetFieldInfos(infos, FALSE, 4))
        infos.RemoveAll();
    std::vector<CString> selected;
    if (aFields.GetSize() == 0) {
        for (int i = 0; i < infos.GetSize(); ++i) {
            const CTvFieldInfo& info = infos[i];
            if (Is(info.m_strName, "TvGeometry") || Is(info.m_strName, "TvID") || Is(info.m_strName, "TvUserID"))
                continue;
            SelectField(this, info, selected);
        }
    } else {
        for (int k = 0; k < aFields.GetSize(); ++k) {
            for (int i = 0; i < infos.GetSize(); ++i) {
                const CTvFieldInfo& info = infos[i];
                if (info.m_strName.CompareNoCase(aFields[k]) != 0)
                    continue;
                if (!Is(info.m_strName, "TvGeometry") && !Is(info.m_strName, "TvID"))
                    SelectField(this, info, selected);
                break;
            }
        }
    }
    return JoinRecords(this, pTable, strKey, keyInfo, joinKeyInfo, selected, bShowProgress);
}
