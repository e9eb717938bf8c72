/*
 * Posts failures to the shared error object and items to the log manager, then reads them back by
 * index and through the capture helpers. Both objects come from global getters, so each test opens
 * its capture before the first post and expects counts that start from zero.
 */
#include "support/TvTestSupport.h"
#include "tvbase/tvbase.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorObject, KeepsPostedFailuresInOrder)
{
    tvtest::ErrorCapture errors;
    CTvErrorMsg* e = TvGetErrorMsgObj();
    ASSERT_EQ(e, TvGetErrorMsgObj());  // one object for the process
    e->SetMessage(13104, 120, "TvDataSource");
    e->FormatMessageA(31332, "/data/a.ecw");
    // Set directly before CatchLastError, as a call in between could change the last error.
    SetLastError(2);
    e->CatchLastError();
    CMemoryException* mem = new CMemoryException;
    e->CatchException(mem);
    // The exception is gone before the records are read, so record 3 has to hold its own text.
    mem->Delete();

    ASSERT_EQ(4, errors.Count());
    UINT id;
    int line;
    CString unit;
    ASSERT_TRUE(e->GetRecord(0, id, line, unit));
    EXPECT_EQ(13104u, id);
    EXPECT_EQ(120, line);
    EXPECT_EQ(CString("TvDataSource"), unit);
    EXPECT_EQ(CString("打开数据集失败"), e->GetRecordText(0));
    EXPECT_EQ(31332u, errors.Records()[1].id);
    EXPECT_NE(-1, errors.Records()[1].text.Find("/data/a.ecw"));
    EXPECT_NE(-1, errors.Records()[3].text.Find("memory"));
    // Four records have the indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_FALSE(e->GetRecord(4, id, line, unit));
    EXPECT_FALSE(e->GetRecord(-1, id, line, unit));
    e->Clear();
    EXPECT_EQ(0, errors.Count());
}

TEST(ErrorObject, KeepsOnlyTheNewestRecords)
{
    tvtest::ErrorCapture errors;
    for (int i = 0; i < CTvErrorMsg::kMaxRecords + 50; ++i)
        TvGetErrorMsgObj()->SetMessage(13101, i, "");
    EXPECT_EQ(CTvErrorMsg::kMaxRecords, errors.Count());
    EXPECT_EQ(50, errors.Records().front().line);
}

TEST(LogManager, ItemsByIdAndByText)
{
    tvtest::LogCapture log;
    CTvLogManage* m = TvGetLogManageObj();
    m->StoreItem(13106, TV_LOG_RESOURCE);
    m->StoreItem(13268, 8);
    m->StoreItem("Setting NoValue failure", 4, "TvDatasetRaster");

    ASSERT_EQ(3, log.Count());
    EXPECT_TRUE(log.Has(13106, 4));
    EXPECT_TRUE(log.Has(13268, 8));
    EXPECT_FALSE(log.Has(13268, 2));
    EXPECT_TRUE(log.HasText("Setting NoValue failure", 4));
    UINT id;
    int level;
    CString text;
    ASSERT_TRUE(m->GetItem(0, id, level, text));
    EXPECT_TRUE(text.IsEmpty());  // stored by id
    EXPECT_EQ(CString("TvDatasetRaster"), log.Last().unit);
    m->Clear();
    EXPECT_EQ(0, m->GetItemCount());
}

}  // namespace
