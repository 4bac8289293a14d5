/*
 * Converts an ARGB chart into three 4:2:0 planes of 16-bit values in 1/255 steps, each pixel
 * holding the chart's premultiplied share and the weight left for the picture, and then blends
 * those into 8-bit frames with integer arithmetic only. Reset must come first: it sizes the planes
 * and makes the whole chart transparent. ConvertColumns refreshes a column range from the ARGB
 * source, and BlendInto mixes all three planes into a picture at an even offset.
 */
#include "ChartBlend.h"

#include <algorithm>
#include <cmath>

namespace {

struct TCoefficients {
    double Kr, Kb;
};

// Gives Kr and Kb; BT.601 uses 0.299 and 0.114, anything else the BT.709 weights.
TCoefficients CoefficientsOf(TYuvColour::TMatrix matrix) {
    // The luma weights of the two matrices (ITU-R BT.601 and BT.709).
    return matrix == TYuvColour::TMatrix::Bt601 ? TCoefficients{0.299, 0.114} : TCoefficients{0.2126, 0.0722};
}

} // namespace

void TChartBlend::Reset(int width, int height, TYuvColour colour, int alpha) {
    m_Width = std::max(0, width);
    // Negative sizes become 0 and the height is rounded down to even: 101 becomes 100, so each
    // chroma row covers two luma rows.
    m_Height = std::max(0, height) & ~1;
    m_Alpha = std::clamp(alpha, 0, 255);
    m_Colour = colour;
    for (int p = 0; p < 3; ++p) {
        TPlane& plane = m_Planes[p];
        // Chroma width rounds up: width 101 gives 51 chroma columns, the last covering one luma
        // column.
        plane.Width = p == 0 ? m_Width : (m_Width + 1) / 2;
        plane.Height = p == 0 ? m_Height : m_Height / 2;
        const auto n = static_cast<std::size_t>(plane.Width) * static_cast<std::size_t>(plane.Height);
        plane.Chart.assign(n, 0);
        // Chart 0 and Keep 255 blend as picture x 255 / 255, leaving the picture unchanged.
        plane.Keep.assign(n, 255);
    }
}

void TChartBlend::ConvertColumns(const uint32_t* argb, int stride, int x0, int x1) {
    // Bounds widen to whole 2 x 2 blocks: [3, 7) becomes [2, 8), then x1 is clamped to the width.
    x0 = std::max(0, x0 & ~1);
    x1 = std::min(m_Width, (x1 + 1) & ~1);
    if (x0 >= x1 || m_Height == 0)
        return;
    const TCoefficients k = CoefficientsOf(m_Colour.Matrix);
    const double kg = 1 - k.Kr - k.Kb;
    // Limited levels put black at 16 and span 219 steps of luma and 224 of chroma.
    const double yScale = m_Colour.FullRange ? 255.0 / 255 : 219.0 / 255;
    const double cScale = m_Colour.FullRange ? 255.0 / 255 : 224.0 / 255;
    const double yOffset = m_Colour.FullRange ? 0 : 16;
    const double a = m_Alpha / 255.0;

    // Per pixel, in the plane's 0-255 units: the chart's share (premultiplied colour x alpha) and
    // the coverage; chroma takes the mean of each 2 x 2 block.
    TPlane& py = m_Planes[0];
    TPlane& pu = m_Planes[1];
    TPlane& pv = m_Planes[2];
    for (int y = 0; y < m_Height; y += 2) {
        for (int x = x0; x < x1; x += 2) {
            double sumU = 0, sumV = 0, sumCover = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // With an odd width the last block repeats the last column for chroma; its
                    // luma is skipped below.
                    const int cx = std::min(x + dx, m_Width - 1);
                    const uint32_t px =
                        argb[static_cast<std::size_t>(y + dy) * static_cast<std::size_t>(stride) +
                             static_cast<std::size_t>(cx)];
                    // R, G and B come premultiplied, so only the chart alpha scales them, while
                    // the black and 128 offsets scale by the full coverage.
                    const double A = (px >> 24) / 255.0, R = (px >> 16 & 0xFF), G = (px >> 8 & 0xFF),
                                 B = (px & 0xFF);
                    const double cover = A * a;
                    // Premultiplied colour: luma of the colour plus the coverage's share of black.
                    const double luma = k.Kr * R + kg * G + k.Kb * B;
                    // Trace, limited range, opaque white at alpha 255: luma 255 gives yPre 219 +
                    // 16 = 235, and both chroma values come to 128.
                    const double yPre = a * (yScale * luma) + cover * yOffset;
                    const double uPre = a * cScale * (B - luma) / (2 * (1 - k.Kb)) + cover * 128;
                    const double vPre = a * cScale * (R - luma) / (2 * (1 - k.Kr)) + cover * 128;
                    if (x + dx < m_Width) {
                        const std::size_t at =
                            static_cast<std::size_t>(y + dy) * static_cast<std::size_t>(py.Width) +
                            static_cast<std::size_t>(x + dx);
                        // Stored x 255 in 1/255 steps: 235 becomes 59925.
                        py.Chart[at] = static_cast<uint16_t>(std::lround(std::clamp(yPre, 0.0, 255.0) * 255));
                        py.Keep[at] = static_cast<uint16_t>(std::lround((1 - cover) * 255));
                    }
                    sumU += uPre;
                    sumV += vPre;
                    sumCover += cover;
                }
            }
            const std::size_t at = static_cast<std::size_t>(y / 2) * static_cast<std::size_t>(pu.Width) +
                                   static_cast<std::size_t>(x / 2);
            pu.Chart[at] = static_cast<uint16_t>(std::lround(std::clamp(sumU / 4, 0.0, 255.0) * 255));
            pv.Chart[at] = static_cast<uint16_t>(std::lround(std::clamp(sumV / 4, 0.0, 255.0) * 255));
            pu.Keep[at] = pv.Keep[at] = static_cast<uint16_t>(std::lround((1 - sumCover / 4) * 255));
        }
    }
}

void TChartBlend::BlendPlane(const TPlane& plane, uint8_t* data, int stride, int width, int height, int left,
                             int top) {
    // Clipped to what fits past the corner; when the corner lies beyond the picture the count is
    // not positive and nothing is written.
    const int rows = std::min(plane.Height, height - top);
    const int cols = std::min(plane.Width, width - left);
    for (int y = 0; y < rows; ++y) {
        const uint16_t* chart = plane.Chart.data() + static_cast<std::size_t>(y) * plane.Width;
        const uint16_t* keep = plane.Keep.data() + static_cast<std::size_t>(y) * plane.Width;
        uint8_t* row = data + static_cast<std::ptrdiff_t>(top + y) * stride + left;
        // chart + picture x keep is at most 255 x 255; adding 128 and the high byte before the shift
        // divides by 255 with rounding, exactly, for every such value.
        for (int x = 0; x < cols; ++x) {
            const unsigned t = chart[x] + static_cast<unsigned>(row[x]) * keep[x] + 128u;
            // Trace: chart 0, keep 255, picture 200: t = 51128, t >> 8 = 199, (51128 + 199) >> 8 =
            // 200.
            row[x] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
        }
    }
}

void TChartBlend::BlendInto(const TYuvPicture& picture, int left, int top) const {
    // A negative corner blends nothing.
    if (left < 0 || top < 0)
        return;
    BlendPlane(m_Planes[0], picture.Data[0], picture.Stride[0], picture.Width, picture.Height, left, top);
    // Chroma sizes round up, and the halved offsets rely on left and top being even.
    const int cw = (picture.Width + 1) / 2, ch = (picture.Height + 1) / 2;
    BlendPlane(m_Planes[1], picture.Data[1], picture.Stride[1], cw, ch, left / 2, top / 2);
    BlendPlane(m_Planes[2], picture.Data[2], picture.Stride[2], cw, ch, left / 2, top / 2);
}
