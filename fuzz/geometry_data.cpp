// The stored byte form of every geometry kind: CreateGeometryFromData and
// what a caller then does with the geometry; a geometry read back from its
// own bytes writes the same bytes.
#include "FuzzSupport.h"

#include "tvgeom/tvgeom.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::unique_ptr<CElemGeometry> g(CElementManager::CreateGeometryFromData(data, static_cast<long>(size)));
    if (!g)
        return 0;
    g->GetBounds();
    g->GetLength();
    g->GetArea();
    g->IsValid();
    const long n = g->GetSize();
    tvfuzz::Check(n > 0);
    std::vector<BYTE> bytes(static_cast<size_t>(n));
    tvfuzz::Check(g->GetData(bytes.data(), n) != FALSE);
    std::unique_ptr<CElemGeometry> back(CElementManager::CreateGeometryFromData(bytes.data(), n));
    tvfuzz::Check(back != nullptr && back->GetSize() == n);
    std::vector<BYTE> again(static_cast<size_t>(n));
    tvfuzz::Check(back->GetData(again.data(), n) != FALSE);
    tvfuzz::Check(std::memcmp(bytes.data(), again.data(), static_cast<size_t>(n)) == 0);
    std::unique_ptr<CElemGeometry> copy(CElementManager::CloneGeometry(g.get()));
    return 0;
}
