// The per-scale layouts: each runs the common frame with its own outer
// frames, its content and, for the series sheets of 1:5000 to 1:500 000, the
// final conversion into the data source's system.
//
// Outer frames, in paper millimetres outside the inner frame:
//   1:500 to 1:2000           band 12 to 11.5
//   1:5000, 1:10 000          band 8.5 to 8
//   1:25 000 to 1:100 000     band 8 to 7.5, line at 6
//   1:250 000, 1:1 000 000    band 10 to 9
//   1:500 000                 band 10 to 9, line at 8
//
// The layouts' own elements (grids, decorations, texts) are written by the
// Write...Content members: the large-scale sheets in
// TvMapMarginBigScale.cpp, 1:5000 to 1:100 000 in TvMapMarginSeries.cpp,
// 1:250 000 to 1:1 000 000 in TvMapMarginSmallScale.cpp.
#include "margin/TvMapMargin.h"

CTvDataset* CTvMapMargin::Generate500()
{
    return GenerateBigScale(12.0, 0.5);
}

CTvDataset* CTvMapMargin::Generate1000()
{
    return GenerateBigScale(12.0, 0.5);
}

CTvDataset* CTvMapMargin::Generate2000()
{
    return GenerateBigScale(12.0, 0.5);
}

CTvDataset* CTvMapMargin::GenerateBigScale(double dDist, double dWidth)
{
    return GenerateLayout(dDist, dWidth, 0.0, FALSE, &CTvMapMargin::WriteBigScaleContent);
}

CTvDataset* CTvMapMargin::Generate5000()
{
    return GenerateLayout(8.5, 0.5, 0.0, TRUE, &CTvMapMargin::Write5000Content);
}

CTvDataset* CTvMapMargin::Generate10000()
{
    return GenerateLayout(8.5, 0.5, 0.0, TRUE, &CTvMapMargin::Write10000Content);
}

CTvDataset* CTvMapMargin::Generate25000()
{
    return GenerateLayout(8.0, 0.5, 6.0, TRUE, &CTvMapMargin::Write25000Content);
}

CTvDataset* CTvMapMargin::Generate50000()
{
    return GenerateLayout(8.0, 0.5, 6.0, TRUE, &CTvMapMargin::Write50000Content);
}

CTvDataset* CTvMapMargin::Generate100000()
{
    return GenerateLayout(8.0, 0.5, 6.0, TRUE, &CTvMapMargin::Write100000Content);
}

CTvDataset* CTvMapMargin::Generate250000()
{
    return GenerateLayout(10.0, 1.0, 0.0, TRUE, &CTvMapMargin::Write250000Content);
}

CTvDataset* CTvMapMargin::Generate500000()
{
    return GenerateLayout(10.0, 1.0, 8.0, TRUE, &CTvMapMargin::Write500000Content);
}

CTvDataset* CTvMapMargin::Generate1000000()
{
    return GenerateLayout(10.0, 1.0, 0.0, FALSE, &CTvMapMargin::Write1000000Content);
}
