// The p-median solver: exact on small instances (compared with a brute
// force written here), the matrix left as it was, argument refusals, and the
// exchange heuristic on instances too large to enumerate whose optimum is
// known by construction.
#include "tvbase/TvPMedian.h"
#include "support/TvTestArrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

using tvtest::ToVector;

namespace {

double Objective(const std::vector<double>& m, long d, const std::vector<long>& rows)
{
    double sum = 0.0;
    for (long j = 0; j < d; ++j) {
        double best = std::numeric_limits<double>::infinity();
        for (long r : rows)
            best = std::min(best, m[static_cast<size_t>(r * d + j)]);
        sum += best;
    }
    return sum;
}

double BruteForce(const std::vector<double>& m, long d, long n, long p)
{
    double best = std::numeric_limits<double>::infinity();
    std::vector<bool> pick(static_cast<size_t>(n), false);
    std::fill(pick.begin(), pick.begin() + p, true);
    do {
        std::vector<long> rows;
        for (long r = 0; r < n; ++r)
            if (pick[static_cast<size_t>(r)])
                rows.push_back(r);
        best = std::min(best, Objective(m, d, rows));
    } while (std::prev_permutation(pick.begin(), pick.end()));
    return best;
}

}  // namespace

TEST(PMedian, EqualsEnumerationOnSmallInstancesAndLeavesTheMatrix)
{
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<double> cost(0.0, 100.0);
    std::uniform_int_distribution<int> unserved(0, 4);
    for (int trial = 0; trial < 60; ++trial) {
        const long n = 2 + trial % 7;  // 2 .. 8 candidates
        const long d = 3 + trial % 11;
        const long p = 1 + trial % n;
        std::vector<double> m(static_cast<size_t>(n * d));
        for (double& v : m)
            v = unserved(rng) == 0 ? 10000000.0 : std::floor(cost(rng));
        const std::vector<double> copy = m;
        CDWordArray rows;
        ASSERT_EQ(CTvPMedian::PMedianProcess(m.data(), d, n, p, rows), 1);
        const std::vector<long> got = ToVector(rows);
        ASSERT_EQ(static_cast<long>(got.size()), p);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        EXPECT_DOUBLE_EQ(Objective(m, d, got), BruteForce(m, d, n, p)) << "trial " << trial;
        EXPECT_EQ(m, copy);
    }
}

TEST(PMedian, RefusesBadArguments)
{
    std::vector<double> m(6, 1.0);
    CDWordArray rows;
    rows.Add(42);
    EXPECT_EQ(CTvPMedian::PMedianProcess(nullptr, 3, 2, 1, rows), 0);
    EXPECT_EQ(rows.GetSize(), 0);
    EXPECT_EQ(CTvPMedian::PMedianProcess(m.data(), 3, 2, 0, rows), 0);
    EXPECT_EQ(CTvPMedian::PMedianProcess(m.data(), 3, 2, 3, rows), 0);
    EXPECT_EQ(CTvPMedian::PMedianProcess(m.data(), 0, 2, 1, rows), 0);
    EXPECT_EQ(CTvPMedian::PMedianProcess(m.data(), 3, 2, 2, rows), 1);
    EXPECT_EQ(ToVector(rows), (std::vector<long>{0, 1}));
}

TEST(PMedian, ExchangesFindPlantedClustersBeyondEnumeration)
{
    // 40 candidates, 5 to choose (658 008 subsets): columns fall into five
    // clusters; one planted row per cluster serves it at cost 0, every other
    // row serves each column at 5 to 60. A greedy start that picks a broad
    // row first must still reach the planted rows by exchanges.
    const long n = 40, p = 5, per = 30, d = p * per;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> cost(5.0, 60.0);
    std::vector<double> m(static_cast<size_t>(n * d));
    for (double& v : m)
        v = cost(rng);
    // A broad row that is good everywhere, but never best.
    for (long j = 0; j < d; ++j)
        m[static_cast<size_t>(3 * d + j)] = 4.0;
    const long planted[p] = {7, 13, 21, 30, 38};
    for (long c = 0; c < p; ++c)
        for (long j = c * per; j < (c + 1) * per; ++j)
            m[static_cast<size_t>(planted[c] * d + j)] = 0.0;
    CDWordArray rows;
    ASSERT_EQ(CTvPMedian::PMedianProcess(m.data(), d, n, p, rows), 1);
    EXPECT_EQ(ToVector(rows), (std::vector<long>{7, 13, 21, 30, 38}));
}
