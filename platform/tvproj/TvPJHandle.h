// One PROJ operation in a context of its own.
//
// Every coordinate system and translator keeps its own context, so that two
// objects can be used on two threads at once; one object is used by one
// thread at a time. The operation is made when it is first needed and freed
// with the handle. Only the sources of tvproj include this header.
#pragma once

#include <cstddef>
#include <string>

struct pj_ctx;
struct PJconsts;

namespace tv {

class PJHandle {
public:
    PJHandle() = default;
    ~PJHandle();
    PJHandle(const PJHandle&) = delete;
    PJHandle& operator=(const PJHandle&) = delete;

    // Builds the operation from a PROJ string. False when PROJ refuses it;
    // the handle is then empty.
    bool CreateFromDefinition(const std::string& strDefinition);
    // Builds the transformation between two geographic systems named in
    // PROJ's database ("EPSG:4214"), longitude first, in degrees. PROJ picks
    // the transformation for the area of each point.
    bool CreateBetween(const std::string& strSource, const std::string& strTarget);
    void Reset();
    bool IsCreated() const { return m_pj != nullptr; }

    // Transforms one coordinate pair in place (the inverse direction when
    // bInverse). False, with the pair unchanged, when PROJ cannot transform
    // it or the result is not finite.
    bool Transform(double& x, double& y, bool bInverse) const;
    // Transforms n pairs in one call, x and y found every nStride bytes
    // (the layout of an array of points). A pair that PROJ cannot transform
    // is left with values that are not finite: the caller restores it.
    // False when the handle is empty.
    bool TransformArray(double* pX, double* pY, size_t nStride, size_t n, bool bInverse) const;

private:
    bool MakeContext();

    pj_ctx* m_ctx = nullptr;
    PJconsts* m_pj = nullptr;
};

}  // namespace tv
