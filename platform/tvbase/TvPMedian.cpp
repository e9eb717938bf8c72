/*
 * Picks p rows of a cost matrix by one of two searches, depending on how many row subsets there
 * are. The entry method validates the sizes, counts the subsets and gives a Solver the caller's
 * matrix. The exact search recurses over ascending row picks and carries the column minima down.
 * The other search builds a set greedily and hands it, with its chosen flags, to the exchange
 * step. Either way the positions come back ascending and are copied into the caller's array.
 */
#include "tvbase/TvPMedian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// n choose p, saturated at limit + 1.
long Subsets(long n, long p, long limit)
{
    // Choosing p rows or leaving out p rows gives the same count, so the smaller number means
    // fewer steps; p equal to n skips the loop and gives 1.
    p = std::min(p, n - p);
    double c = 1.0;
    for (long i = 1; i <= p; ++i) {
        c = c * static_cast<double>(n - p + i) / static_cast<double>(i);
        // After step i, c is (n - p + i) choose i, which never falls as i grows, so stopping early
        // is sound. For n = 30, p = 5 and limit 20000 it runs 26, 351, 3276, 23751 and returns
        // 20001.
        if (c > static_cast<double>(limit))
            return limit + 1;
    }
    return static_cast<long>(std::llround(c));
}

class Solver {
public:
    // The matrix is borrowed, not copied, so it must outlive the solver.
    Solver(const double* m, size_t d, size_t n, size_t p) : m_m(m), m_d(d), m_n(n), m_p(p) {}

    std::vector<size_t> Exact()
    {
        // Depth-first over the combinations in lexicographic order, one
        // running column minimum per depth.
        std::vector<std::vector<double>> mins(m_p + 1, std::vector<double>(m_d, kInf));
        std::vector<size_t> pick(m_p);
        m_best = kInf;
        Descend(mins, pick, 0, 0);
        return m_bestRows;
    }

    std::vector<size_t> Heuristic()
    {
        std::vector<char> chosen(m_n, 0);
        // Infinity lets the first step rank the rows by their own totals.
        std::vector<double> best(m_d, kInf);
        std::vector<size_t> rows;
        for (size_t k = 0; k < m_p; ++k) {
            size_t pickRow = m_n;
            double pickSum = kInf;
            for (size_t r = 0; r < m_n; ++r) {
                if (chosen[r])
                    continue;
                const double* row = Row(r);
                double sum = 0.0;
                for (size_t j = 0; j < m_d; ++j)
                    sum += std::min(best[j], row[j]);
                if (sum < pickSum) {
                    pickSum = sum;
                    pickRow = r;
                }
            }
            // Reached when no remaining row brings the sum below infinity; the set then stays
            // short of p rows.
            if (pickRow == m_n)
                break;
            chosen[pickRow] = 1;
            rows.push_back(pickRow);
            const double* row = Row(pickRow);
            for (size_t j = 0; j < m_d; ++j)
                best[j] = std::min(best[j], row[j]);
        }
        Interchange(rows, chosen);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

private:
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    const double* Row(size_t r) const { return m_m + r * m_d; }

    // On entry pick[0..depth-1] holds ascending rows, mins[depth] their column minima, and from is
    // the lowest row still allowed.
    void Descend(std::vector<std::vector<double>>& mins, std::vector<size_t>& pick, size_t depth, size_t from)
    {
        if (depth == m_p) {
            double sum = 0.0;
            for (double v : mins[depth])
                sum += v;
            if (sum < m_best) {
                m_best = sum;
                m_bestRows = pick;
            }
            return;
        }
        // Leave room for the rows still to pick.
        for (size_t r = from; r + (m_p - depth) <= m_n; ++r) {
            const double* row = Row(r);
            const std::vector<double>& above = mins[depth];
            // Each sibling overwrites this level in full from the untouched level above, so
            // backtracking needs no undo.
            std::vector<double>& here = mins[depth + 1];
            for (size_t j = 0; j < m_d; ++j)
                here[j] = std::min(above[j], row[j]);
            pick[depth] = r;
            Descend(mins, pick, depth + 1, r + 1);
        }
    }

    // Exchanges of one chosen and one unchosen row while the best of them
    // lowers the sum. Per column the cheapest and second cheapest chosen
    // entries price every exchange of one incoming row in one pass.
    void Interchange(std::vector<size_t>& rows, std::vector<char>& chosen)
    {
        if (rows.size() == m_n)
            return;
        std::vector<double> first(m_d), second(m_d);
        std::vector<size_t> firstRow(m_d);
        std::vector<double> extra(m_n + 1);  // the last slot takes columns no row serves (NaN entries)
        for (int guard = 0; guard < 10000; ++guard) {
            double current = 0.0;
            for (size_t j = 0; j < m_d; ++j) {
                first[j] = second[j] = kInf;
                firstRow[j] = m_n;
                for (size_t r : rows) {
                    const double v = Row(r)[j];
                    // On equal entries the lower row serves the column and the other becomes
                    // second. With a single chosen row, second stays infinite.
                    if (v < first[j] || (v == first[j] && r < firstRow[j])) {
                        second[j] = first[j];
                        first[j] = v;
                        firstRow[j] = r;
                    } else if (v < second[j]) {
                        second[j] = v;
                    }
                }
                current += first[j];
            }
            double bestSum = current;
            size_t bestIn = m_n, bestOut = m_n;
            for (size_t in = 0; in < m_n; ++in) {
                if (chosen[in])
                    continue;
                const double* row = Row(in);
                double base = 0.0;
                for (size_t r : rows)
                    extra[r] = 0.0;
                extra[m_n] = 0.0;
                for (size_t j = 0; j < m_d; ++j) {
                    // With first 2, second 5 and an incoming 4, withIn is 2 and removing the
                    // serving row adds 4 - 2 = 2. With an incoming 1 it adds nothing.
                    const double withIn = std::min(first[j], row[j]);
                    base += withIn;
                    // Taking out the row that serves j leaves the second
                    // cheapest or the incoming row.
                    extra[firstRow[j]] += std::min(second[j], row[j]) - withIn;
                }
                for (size_t out : rows) {
                    const double sum = base + extra[out];
                    if (sum < bestSum) {
                        bestSum = sum;
                        bestIn = in;
                        bestOut = out;
                    }
                }
            }
            // The floor of 1 makes the threshold absolute for small sums; at a sum of 5,000,000 a
            // gain must exceed 0.000005. This keeps rounding noise from driving endless swaps.
            const double scale = std::max(1.0, std::fabs(current));
            if (bestIn == m_n || !(current - bestSum > 1e-12 * scale))
                return;
            // The flags and rows must change together, since the next round reads both. The new
            // row takes the old one's slot, so rows is unsorted until the caller sorts it.
            chosen[bestOut] = 0;
            chosen[bestIn] = 1;
            std::replace(rows.begin(), rows.end(), bestOut, bestIn);
        }
    }

    const double* m_m;
    size_t m_d, m_n, m_p;
    double m_best = kInf;
    std::vector<size_t> m_bestRows;
};

}  // namespace

int CTvPMedian::PMedianProcess(double* pMatrix, long d, long n, long p, CDWordArray& rows)
{
    rows.RemoveAll();
    // Checked before the casts to size_t, where a negative size would turn huge.
    if (!pMatrix || d < 1 || n < 1 || p < 1 || p > n)
        return 0;
    Solver solver(pMatrix, static_cast<size_t>(d), static_cast<size_t>(n), static_cast<size_t>(p));
    const std::vector<size_t> chosen =
        Subsets(n, p, kExactSubsetLimit) <= kExactSubsetLimit ? solver.Exact() : solver.Heuristic();
    for (size_t r : chosen)
        rows.Add(static_cast<DWORD>(r));
    // A search that found no sum below infinity returns fewer than p rows, which gives 0 here.
    return rows.GetSize() == p ? 1 : 0;
}
