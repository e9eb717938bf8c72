// Event-table descriptions of the reference engine's vector datasets.
//
// A description is stored with its dataset, one row per event table in the
// catalogue table TvEventTables (made when the first description is stored,
// so files written before it existed open unchanged):
//   DatasetID, EventType, FromMeasureField, ToMeasureField, MeasureField,
//   Prop1, NProp1, Prop2, NProp2, Prop3, Prop4, Prop5, Prop6, Prop7
// (the members of CTvEventProperty). A dataset reads its row whenever it
// reads its catalogue row: when the data source opens and after a rollback.
// Rows of IDs that no dataset has (another program may leave them) are never
// read, and a new dataset removes any row of its ID as it is made, so that
// such a row describes no later dataset.
#include "engines/sqlite/TvSqliteDatasetVector.h"

#include "datamodel/TvEventProperty.h"
#include "engines/sqlite/TvSqliteInternal.h"

#include <sqlite3.h>

#include <memory>

using tv::sqlite::Exec;
using tv::sqlite::Savepoint;
using tv::sqlite::Statement;

namespace {

const char* const kUnit = "TvSqliteDatasetVector";

void PostError(UINT nId, int nLine, const char* pszOperation = __builtin_FUNCTION())
{
    tv::sqlite::SourceInternals::PostError(nId, nLine, kUnit, pszOperation);
}

const char* const kCreateEventTable =
    "CREATE TABLE IF NOT EXISTS TvEventTables ("
    " DatasetID INTEGER PRIMARY KEY, EventType INTEGER NOT NULL, FromMeasureField TEXT, ToMeasureField TEXT,"
    " MeasureField TEXT, Prop1 TEXT, NProp1 INTEGER, Prop2 TEXT, NProp2 INTEGER, Prop3 TEXT, Prop4 TEXT,"
    " Prop5 TEXT, Prop6 TEXT, Prop7 TEXT)";

// Whether the store has the table of event descriptions: 1, 0, or -1 when
// that cannot be read (another program's lock outlasting the wait, say; the
// failure noted), which tells nothing of the descriptions stored.
int FindEventTable(sqlite3* db)
{
    Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'TvEventTables'");
    if (!st.Ok())
        return -1;
    const int rc = st.Step();
    return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

}  // namespace

bool CTvSqliteDatasetVector::CanStoreEvent() const
{
    const CTvSqliteDataSource* src = GetSqliteSource();
    return src && src->GetDb() && !src->IsReadOnly() && !m_bDropped;
}

bool CTvSqliteDatasetVector::LoadEvent()
{
    sqlite3* db = GetSqliteSource()->GetDb();
    bool bStored = false;
    CTvEventProperty prop;
    const int table = FindEventTable(db);
    if (table < 0)
        return false;
    if (table > 0) {
        Statement st(db,
                     "SELECT EventType, FromMeasureField, ToMeasureField, MeasureField, Prop1, NProp1, Prop2, "
                     "NProp2, Prop3, Prop4, Prop5, Prop6, Prop7 FROM TvEventTables WHERE DatasetID = ?1");
        st.BindInt(1, GetID());
        // (A table whose columns are not the engine's holds no description
        // it reads, as before.)
        const int rc = st.Ok() ? st.Step() : SQLITE_DONE;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return false;
        if (rc == SQLITE_ROW) {
            bStored = true;
            prop.m_nEventType = static_cast<int>(st.ColumnInt(0));
            prop.m_strFromMeasureField = st.ColumnText(1);
            prop.m_strToMeasureField = st.ColumnText(2);
            prop.m_strMeasureField = st.ColumnText(3);
            prop.m_strProp1 = st.ColumnText(4);
            prop.m_nProp1 = static_cast<int>(st.ColumnInt(5));
            prop.m_strProp2 = st.ColumnText(6);
            prop.m_nProp2 = static_cast<int>(st.ColumnInt(7));
            prop.m_strProp3 = st.ColumnText(8);
            prop.m_strProp4 = st.ColumnText(9);
            prop.m_strProp5 = st.ColumnText(10);
            prop.m_strProp6 = st.ColumnText(11);
            prop.m_strProp7 = st.ColumnText(12);
        }
    }
    if (bStored) {
        SetEventProperty(prop);
    } else if (CanStoreEvent()) {
        // The store holds none (a rollback took it back); a description that
        // a read-only data source holds for the session stays.
        delete m_pEventProperty;
        m_pEventProperty = nullptr;
    }
    return true;
}

bool CTvSqliteDatasetVector::StoreEvent()
{
    if (!m_pEventProperty)
        return false;
    sqlite3* db = GetSqliteSource()->GetDb();
    if (!Exec(db, kCreateEventTable))
        return false;
    Statement st(db,
                 "INSERT OR REPLACE INTO TvEventTables (DatasetID, EventType, FromMeasureField, ToMeasureField, "
                 "MeasureField, Prop1, NProp1, Prop2, NProp2, Prop3, Prop4, Prop5, Prop6, Prop7) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!st.Ok())
        return false;
    const CTvEventProperty& p = *m_pEventProperty;
    st.BindInt(1, GetID());
    st.BindInt(2, p.m_nEventType);
    st.BindText(3, p.m_strFromMeasureField);
    st.BindText(4, p.m_strToMeasureField);
    st.BindText(5, p.m_strMeasureField);
    st.BindText(6, p.m_strProp1);
    st.BindInt(7, p.m_nProp1);
    st.BindText(8, p.m_strProp2);
    st.BindInt(9, p.m_nProp2);
    st.BindText(10, p.m_strProp3);
    st.BindText(11, p.m_strProp4);
    st.BindText(12, p.m_strProp5);
    st.BindText(13, p.m_strProp6);
    st.BindText(14, p.m_strProp7);
    return st.Run();
}

bool CTvSqliteDatasetVector::DropEventRows()
{
    sqlite3* db = GetSqliteSource()->GetDb();
    const int table = FindEventTable(db);
    if (table <= 0)
        return table == 0;
    // The rows of the dataset and of its sub-datasets: a dataset ID that
    // SQLite hands out again must not find an old description.
    Statement st(db,
                 "DELETE FROM TvEventTables WHERE DatasetID = ?1 OR DatasetID IN "
                 "(SELECT DatasetID FROM TvDatasets WHERE ParentID = ?1)");
    if (!st.Ok())
        return false;
    st.BindInt(1, GetID());
    return st.Run();
}

bool CTvSqliteDatasetVector::DropStaleEventRow()
{
    sqlite3* db = GetSqliteSource()->GetDb();
    const int table = FindEventTable(db);
    if (table <= 0)
        return table == 0;
    Statement st(db, "DELETE FROM TvEventTables WHERE DatasetID = ?1");
    if (!st.Ok())
        return false;
    st.BindInt(1, GetID());
    return st.Run();
}

int CTvSqliteDatasetVector::AddEvent(const CTvEventProperty& prop)
{
    if (!CanStoreEvent())
        return CDatasetVector::AddEvent(prop);
    CTvSqliteDataSource* src = GetSqliteSource();
    // What the dataset holds now comes back when the description cannot be
    // stored.
    std::unique_ptr<CTvEventProperty> before(m_pEventProperty ? new CTvEventProperty(*m_pEventProperty) : nullptr);
    Savepoint sp(src->GetDb());
    if (!sp.Ok())
        return 0;
    if (!CDatasetVector::AddEvent(prop))
        return 0;
    if (src->TakeFailure("SaveEvent") || !StoreEvent() || !sp.Commit()) {
        delete m_pEventProperty;
        m_pEventProperty = before.release();
        PostError(13262, __LINE__);
        return 0;
    }
    return 1;
}

int CTvSqliteDatasetVector::DeleteEvent()
{
    if (CanStoreEvent()) {
        CTvSqliteDataSource* src = GetSqliteSource();
        sqlite3* db = src->GetDb();
        if (src->TakeFailure("DeleteEvent")) {
            PostError(13262, __LINE__);
            return 0;
        }
        const int table = FindEventTable(db);
        if (table < 0) {
            PostError(13262, __LINE__);
            return 0;
        }
        if (table > 0) {
            Statement st(db, "DELETE FROM TvEventTables WHERE DatasetID = ?1");
            st.BindInt(1, GetID());
            if (!st.Ok() || !st.Run()) {
                PostError(13262, __LINE__);
                return 0;
            }
        }
    }
    delete m_pEventProperty;
    m_pEventProperty = nullptr;
    return 1;
}

int CTvSqliteDatasetVector::SaveEvent()
{
    CTvSqliteDataSource* src = GetSqliteSource();
    if (!src || !src->GetDb() || m_bDropped) {
        PostError(13202, __LINE__);
        return 0;
    }
    if (src->IsReadOnly()) {
        PostError(13117, __LINE__);
        return 0;
    }
    if (!m_pEventProperty)
        return 0;
    Savepoint sp(src->GetDb());
    if (!sp.Ok() || src->TakeFailure("SaveEvent") || !StoreEvent() || !sp.Commit()) {
        PostError(13262, __LINE__);
        return 0;
    }
    return 1;
}
