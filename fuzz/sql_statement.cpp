// The statement reader of the database sink: arbitrary texts, and arbitrary
// names and values inside the two statement shapes, which must read back as
// they were written.
#include "FuzzSupport.h"

#include "afx/DatabaseStatement.h"

#include <cmath>
#include <vector>

namespace {

// A name that a writer can quote: not empty.
CString Name(tvfuzz::Input& in)
{
    CString s = tvfuzz::Text(in.Take(in.Byte() % 24));
    return s.IsEmpty() ? CString("x") : s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvfuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    tv::SqlStatement st;
    if (mode % 3 == 0) {
        // Any text: read or refused, never more.
        const CString sql = tvfuzz::Text(in.Rest());
        if (tv::ReadSqlStatement(sql, st))
            tvfuzz::Check(st.nKind == tv::SqlStatement::CreateTable ? !st.columns.empty() : !st.values.empty());
        return 0;
    }
    const CString table = Name(in);
    if (mode % 3 == 1) {
        std::vector<tv::SqlColumn> columns;
        CString sql = "Create Table " + tv::QuoteSqlName(table) + " (";
        do {
            tv::SqlColumn c;
            c.strName = Name(in);
            c.bNumber = in.Byte() & 1;
            columns.push_back(c);
            sql += tv::QuoteSqlName(c.strName) + (c.bNumber ? " Number," : " Text,");
        } while (in.Left() && columns.size() < 64);
        sql.TrimRight(',');
        sql += ")";
        tvfuzz::Check(tv::ReadSqlStatement(sql, st));
        tvfuzz::Check(st.nKind == tv::SqlStatement::CreateTable && st.strTable == table);
        tvfuzz::Check(st.columns.size() == columns.size());
        for (size_t i = 0; i < columns.size(); ++i)
            tvfuzz::Check(st.columns[i].strName == columns[i].strName && st.columns[i].bNumber == columns[i].bNumber);
        return 0;
    }
    // Values: texts quoted as the writer quotes them, numbers as the text of
    // a number, NULL, and the raw bytes of a value the writer would not make.
    std::vector<tv::SqlValue> values;
    CString sql = "insert into " + tv::QuoteSqlName(table) + " values(";
    bool bRaw = false;
    do {
        const uint8_t kind = in.Byte();
        tv::SqlValue v;
        if (kind % 3 == 0) {
            v.nKind = tv::SqlValue::Text;
            v.strText = tvfuzz::Text(in.Take(in.Byte() % 40));
            sql += tv::QuoteSqlText(v.strText) + ",";
        } else if (kind % 4 == 3) {
            v.nKind = tv::SqlValue::Empty;
            sql += (kind & 4) ? "NULL," : "null,";
        } else if (kind % 3 == 1) {
            const uint32_t bits = in.U32();
            double d = static_cast<double>(static_cast<int32_t>(bits)) / (1 + (bits >> 28));
            CString text;
            text.Format("%.17g", d);
            v.nKind = tv::SqlValue::Number;
            v.dNumber = d;
            sql += text + ",";
        } else {
            bRaw = true;
            sql += tvfuzz::Text(in.Take(in.Byte() % 16)) + ",";
        }
        values.push_back(v);
    } while (in.Left() && values.size() < 64);
    sql.TrimRight(',');
    sql += ")";
    const bool bRead = tv::ReadSqlStatement(sql, st);
    if (bRaw)
        return 0;
    tvfuzz::Check(bRead && st.nKind == tv::SqlStatement::Insert && st.strTable == table);
    tvfuzz::Check(st.values.size() == values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        tvfuzz::Check(st.values[i].nKind == values[i].nKind);
        if (values[i].nKind == tv::SqlValue::Text)
            tvfuzz::Check(st.values[i].strText == values[i].strText);
        else if (values[i].nKind == tv::SqlValue::Number)
            tvfuzz::Check(st.values[i].dNumber == values[i].dNumber);
    }
    return 0;
}
