/*
 * Copies element by element between the library's arrays and standard vectors, keeping order and
 * duplicates; an empty input gives an empty result, and the overloads for braced lists and vectors
 * share one template per array type.
 */
#include "support/TvTestArrays.h"

#include <cstdint>

namespace tvtest {

namespace {

template <typename Range>
CDWordArray MakeDWords(const Range& ids)
{
    CDWordArray a;
    for (long id : ids)
        a.Add(static_cast<DWORD>(id));
    return a;
}

template <typename Range>
CArray<long, long> MakeLongs(const Range& values)
{
    CArray<long, long> a;
    for (long v : values)
        a.Add(v);
    return a;
}

}  // namespace

CDWordArray DWords(std::initializer_list<long> ids) { return MakeDWords(ids); }
CDWordArray DWords(const std::vector<long>& ids) { return MakeDWords(ids); }

CArray<long, long> Longs(std::initializer_list<long> values) { return MakeLongs(values); }
CArray<long, long> Longs(const std::vector<long>& values) { return MakeLongs(values); }

CPoint2Ds Points(std::initializer_list<CPoint2D> points)
{
    CPoint2Ds a;
    for (CPoint2D p : points)
        a.Add(p);
    return a;
}

std::vector<long> ToVector(const CDWordArray& a)
{
    std::vector<long> v;
    // The step through int32_t restores the sign where long has 64 bits: 0xFFFFFFFF cast straight
    // to long would be 4294967295 there, not -1. It undoes the cast to DWORD in MakeDWords.
    for (int i = 0; i < a.GetSize(); ++i)
        v.push_back(static_cast<long>(static_cast<int32_t>(a[i])));
    return v;
}

std::vector<long> ToVector(const CArray<long, long>& a)
{
    std::vector<long> v;
    for (int i = 0; i < a.GetSize(); ++i)
        v.push_back(a[i]);
    return v;
}

std::vector<double> ToVector(const CArray<double, double>& a)
{
    std::vector<double> v;
    for (int i = 0; i < a.GetSize(); ++i)
        v.push_back(a[i]);
    return v;
}

}  // namespace tvtest
