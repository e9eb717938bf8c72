/*
 * Owns one PROJ operation together with the context it lives in. Both Create calls start from a
 * fresh context and leave the handle empty on failure; Transform and TransformArray then run
 * points through the operation in either direction. A failed point shows as a non-finite result,
 * after which PROJ's error state is cleared.
 */
#include "tvproj/TvPJHandle.h"

#include <proj.h>

#include <cmath>

namespace tv {

PJHandle::~PJHandle()
{
    Reset();
}

void PJHandle::Reset()
{
    // The operation goes first because it uses the context.
    if (m_pj) {
        proj_destroy(m_pj);
        m_pj = nullptr;
    }
    if (m_ctx) {
        proj_context_destroy(m_ctx);
        m_ctx = nullptr;
    }
}

bool PJHandle::MakeContext()
{
    Reset();
    m_ctx = proj_context_create();
    if (!m_ctx)
        return false;
    // PROJ would otherwise print its complaints to stderr; failures reach
    // the callers as results.
    proj_log_level(m_ctx, PJ_LOG_NONE);
    return true;
}

bool PJHandle::CreateFromDefinition(const std::string& strDefinition)
{
    if (!MakeContext())
        return false;
    m_pj = proj_create(m_ctx, strDefinition.c_str());
    if (!m_pj) {
        Reset();
        return false;
    }
    return true;
}

bool PJHandle::CreateBetween(const std::string& strSource, const std::string& strTarget)
{
    if (!MakeContext())
        return false;
    PJ* pj = proj_create_crs_to_crs(m_ctx, strSource.c_str(), strTarget.c_str(), nullptr);
    if (!pj) {
        Reset();
        return false;
    }
    // The database gives latitude first; the library passes longitude first.
    m_pj = proj_normalize_for_visualization(m_ctx, pj);
    // Normalizing returned a new object, so the intermediate one is destroyed whether or not that
    // worked.
    proj_destroy(pj);
    if (!m_pj) {
        Reset();
        return false;
    }
    return true;
}

bool PJHandle::Transform(double& x, double& y, bool bInverse) const
{
    if (!m_pj || !std::isfinite(x) || !std::isfinite(y))
        return false;
    PJ_COORD c = proj_coord(x, y, 0.0, 0.0);
    PJ_COORD r = proj_trans(m_pj, bInverse ? PJ_INV : PJ_FWD, c);
    if (!std::isfinite(r.xy.x) || !std::isfinite(r.xy.y)) {
        proj_errno_reset(m_pj);
        return false;
    }
    x = r.xy.x;
    y = r.xy.y;
    return true;
}

bool PJHandle::TransformArray(double* pX, double* pY, size_t nStride, size_t n, bool bInverse) const
{
    if (!m_pj)
        return false;
    // Null z and t pointers with zero counts make PROJ use 0 for both.
    proj_trans_generic(m_pj, bInverse ? PJ_INV : PJ_FWD, pX, nStride, n, pY, nStride, n, nullptr, 0, 0, nullptr, 0,
                       0);
    proj_errno_reset(m_pj);
    return true;
}

}  // namespace tv
