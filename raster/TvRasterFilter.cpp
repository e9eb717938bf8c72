/*
 * Evaluates the kernels from the current half-width on each call, so SetWidth affects the next
 * weight; all are symmetric in x.
 */
#include "raster/TvRasterFilter.h"

#include <cmath>

namespace {

const double kPi = 3.141592653589793;
const double kTwoPi = 6.283185307179586;
const double kFourPi = 12.566370614359172;
const double kInvSqrtTwoPi = 0.3989422804014328;

}  // namespace

double CBoxFilter::Filter(double x) { return std::fabs(x) <= m_dWidth ? 1.0 : 0.0; }

double CBilinearFilter::Filter(double x)
{
    const double a = std::fabs(x);
    return a < m_dWidth ? m_dWidth - a : 0.0;
}

double CGaussianFilter::Filter(double x)
{
    // The half-width only cuts the curve off; its standard deviation stays 1.
    return std::fabs(x) <= m_dWidth ? std::exp(-x * x / 2.0) * kInvSqrtTwoPi : 0.0;
}

double CHammingFilter::Filter(double x)
{
    if (std::fabs(x) > m_dWidth)
        return 0.0;
    const double window = 0.54 + 0.46 * std::cos(kTwoPi * x);
    // The centre is set apart because the quotient would be 0 / 0 there.
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    return window * sinc;
}

double CBlackmanFilter::Filter(double x)
{
    if (std::fabs(x) > m_dWidth)
        return 0.0;
    const double n = 2.0 * m_dWidth;
    // At |x| = w this gives 0.42 - 0.5 + 0.08 = 0, so the edge fades out.
    return 0.42 + 0.5 * std::cos(kTwoPi * x / n) + 0.08 * std::cos(kFourPi * x / n);
}
