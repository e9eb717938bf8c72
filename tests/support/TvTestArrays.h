// Conversions between the library's arrays and the lists tests write and
// compare: IDs in a CDWordArray, numbers in a CArray, points in a CPoint2Ds.
#pragma once

#include "afx/Collections.h"
#include "tvbase/Point2Ds.h"

#include <initializer_list>
#include <vector>

namespace tvtest {

// An ID array holding the values in order.
CDWordArray DWords(std::initializer_list<long> ids);
CDWordArray DWords(const std::vector<long>& ids);

// A number array holding the values in order.
CArray<long, long> Longs(std::initializer_list<long> values);
CArray<long, long> Longs(const std::vector<long>& values);

// A point array holding the points in order.
CPoint2Ds Points(std::initializer_list<CPoint2D> points);

// The values of an array in order; an ID array's values read as signed
// 32-bit numbers, so that -1 stays -1.
std::vector<long> ToVector(const CDWordArray& a);
std::vector<long> ToVector(const CArray<long, long>& a);
std::vector<double> ToVector(const CArray<double, double>& a);

}  // namespace tvtest
