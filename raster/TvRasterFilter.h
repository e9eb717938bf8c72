// One-dimensional filter kernels for resampling rasters.
//
// Each kernel has a half-width w and gives a weight for a signed distance x
// from the sample centre; outside the support the weight is 0.
//   CBoxFilter       1 for |x| <= w
//   CBilinearFilter  w - |x| for |x| < w (not normalised by w)
//   CGaussianFilter  exp(-x² / 2) / sqrt(2π) for |x| <= w
//   CHammingFilter   (0.54 + 0.46 cos(2πx)) × sin(πx) / (πx) for |x| <= w
//                    (1 at x = 0; the window's period is 1 whatever w is)
//   CBlackmanFilter  0.42 + 0.5 cos(2πx / N) + 0.08 cos(4πx / N) for
//                    |x| <= w, with N = 2w
#pragma once

class CTvRasterFilter {
public:
    explicit CTvRasterFilter(double dWidth) : m_dWidth(dWidth) {}
    virtual ~CTvRasterFilter() = default;
    CTvRasterFilter(const CTvRasterFilter&) = default;
    CTvRasterFilter& operator=(const CTvRasterFilter&) = default;

    virtual double Filter(double x) = 0;

    double GetWidth() const { return m_dWidth; }
    void SetWidth(double dWidth) { m_dWidth = dWidth; }

protected:
    double m_dWidth;
};

class CBoxFilter : public CTvRasterFilter {
public:
    explicit CBoxFilter(double dWidth) : CTvRasterFilter(dWidth) {}
    double Filter(double x) override;
};

class CBilinearFilter : public CTvRasterFilter {
public:
    explicit CBilinearFilter(double dWidth) : CTvRasterFilter(dWidth) {}
    double Filter(double x) override;
};

class CGaussianFilter : public CTvRasterFilter {
public:
    explicit CGaussianFilter(double dWidth) : CTvRasterFilter(dWidth) {}
    double Filter(double x) override;
};

class CHammingFilter : public CTvRasterFilter {
public:
    explicit CHammingFilter(double dWidth) : CTvRasterFilter(dWidth) {}
    double Filter(double x) override;
};

class CBlackmanFilter : public CTvRasterFilter {
public:
    explicit CBlackmanFilter(double dWidth) : CTvRasterFilter(dWidth) {}
    double Filter(double x) override;
};
