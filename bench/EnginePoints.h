// The point dataset the SQLite engine's reader benchmarks walk: a dataset
// "Points" of point records with a long field "Value" 1, 2, ... n, the
// points on a grid 1000 wide. The bodies are in bench/support/EnginePoints.cpp
// (library tvbenchsupport).
#pragma once

#include <string>

class CDatasetVector;

namespace tvbench {

// Writes a new data source file at path holding the dataset of n records;
// false with what failed in error.
bool WritePointsFile(const std::string& path, long n, std::string& error);

// Walks every record of the dataset, reading the Value field and the
// geometry of each; the sum of the values, -1 when the query fails.
long long WalkAll(CDatasetVector* ds);

}  // namespace tvbench
