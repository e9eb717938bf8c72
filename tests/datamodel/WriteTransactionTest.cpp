// The write-transaction guard of operations that write many records: one
// transaction of the data source's own when the caller has none, nothing
// when the caller has one, committed on every way out.
#include "datamodel/TvWriteTransaction.h"
#include "support/TvTestEngine.h"
#include "support/TvTestSupport.h"

#include <memory>

using tvtest::TestEngine;

namespace {

long CountOf(CDatasetVector* ds) { return static_cast<long>(tvtest::FilterIDs(ds, "").size()); }

TEST(WriteTransaction, OwnTransactionWhenTheCallerHasNoneCommittedAtTheEnd)
{
    TestEngine engine;
    CTvSqliteDataSource* src = engine.Source();
    const long before = CountOf(engine.points);
    {
        tv::WriteTransaction trans(engine.points);
        EXPECT_TRUE(trans.IsOwn());
        EXPECT_EQ(src->IsTransStarted(), 1);
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(7, 7));
        EXPECT_GT(tvtest::AddRecord(engine.points, pt.get(), "P6"), 0);
    }
    EXPECT_EQ(src->IsTransStarted(), 0);
    // Committed: a rollback now has nothing to undo.
    src->Rollback();
    EXPECT_EQ(CountOf(engine.points), before + 1);
}

TEST(WriteTransaction, CallersTransactionIsLeftAsItIs)
{
    TestEngine engine;
    CTvSqliteDataSource* src = engine.Source();
    const long before = CountOf(engine.points);
    ASSERT_EQ(src->BeginTrans(), 1);
    {
        tv::WriteTransaction trans(src);
        EXPECT_FALSE(trans.IsOwn());
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(7, 7));
        EXPECT_GT(tvtest::AddRecord(engine.points, pt.get(), "P6"), 0);
        EXPECT_TRUE(trans.Commit());
    }
    // Still the caller's to end: its rollback takes the record back.
    EXPECT_EQ(src->IsTransStarted(), 1);
    src->Rollback();
    EXPECT_EQ(CountOf(engine.points), before);
}

TEST(WriteTransaction, NestedGuardsShareTheOuterTransaction)
{
    TestEngine engine;
    CTvSqliteDataSource* src = engine.Source();
    tv::WriteTransaction outer(src);
    ASSERT_TRUE(outer.IsOwn());
    {
        tv::WriteTransaction inner(src);
        EXPECT_FALSE(inner.IsOwn());
    }
    EXPECT_EQ(src->IsTransStarted(), 1);
    EXPECT_TRUE(outer.Commit());
    EXPECT_FALSE(outer.IsOwn());
    EXPECT_EQ(src->IsTransStarted(), 0);
    // A second commit has nothing to do.
    EXPECT_TRUE(outer.Commit());
}

TEST(WriteTransaction, NoTransactionWhereNoneCanBegin)
{
    TestEngine engine;
    CTvSqliteDataSource* src = engine.Source();
    {
        tv::WriteTransaction none(static_cast<CTvDataSource*>(nullptr));
        EXPECT_FALSE(none.IsOwn());
        tv::WriteTransaction noDataset(static_cast<CTvDataset*>(nullptr));
        EXPECT_FALSE(noDataset.IsOwn());
    }
    // A refused BeginTrans: the operation runs with every write committing
    // on its own.
    engine.FailOperation("BeginTrans", 1);
    {
        tvtest::ErrorCapture errors;
        tv::WriteTransaction trans(src);
        EXPECT_FALSE(trans.IsOwn());
        EXPECT_EQ(src->IsTransStarted(), 0);
        std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(7, 7));
        EXPECT_GT(tvtest::AddRecord(engine.points, pt.get(), "P6"), 0);
        EXPECT_TRUE(trans.Commit());
    }
    // An operation that ends the transaction itself leaves nothing to commit.
    {
        tv::WriteTransaction trans(src);
        ASSERT_TRUE(trans.IsOwn());
        src->CommitTrans();
        EXPECT_TRUE(trans.Commit());
    }
    // A closed data source.
    CTvSqliteDataSource closed;
    tv::WriteTransaction trans(&closed);
    EXPECT_FALSE(trans.IsOwn());
}

TEST(WriteTransaction, ReadOnlyFileSourceGetsNoneAndWritesSurviveReopen)
{
    tvtest::TempFolderScope folder;
    const CString path = CString(folder.Path().c_str()) + "/trans.tvdb";
    {
        CTvSqliteDataSource src;
        ASSERT_EQ(src.Create(path, 0, ""), 1);
        CDatasetVector* ds = src.CreateDatasetVector("Pts", CElemDatasetInfo::Point, 0, CRect2D(0, 10, 10, 0));
        ASSERT_NE(ds, nullptr);
        tv::WriteTransaction trans(ds);
        EXPECT_TRUE(trans.IsOwn());
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<CGeoPoint> pt(tvtest::MakePoint(i, i));
            EXPECT_GT(tvtest::AddRecord(ds, pt.get()), 0);
        }
        EXPECT_TRUE(trans.Commit());
    }
    CTvSqliteDataSource src;
    ASSERT_EQ(src.Open(path, 1ul, ""), 1);
    auto* ds = dynamic_cast<CDatasetVector*>(src.GetDataset("Pts"));
    ASSERT_NE(ds, nullptr);
    ds->Open();
    EXPECT_EQ(CountOf(ds), 3);
    tv::WriteTransaction trans(&src);
    EXPECT_FALSE(trans.IsOwn());
    EXPECT_EQ(src.IsTransStarted(), 0);
}

}  // namespace
