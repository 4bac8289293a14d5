// The chart's picture in the video's own colour form (8-bit Y, Cb, Cr, 4:2:0), held premultiplied by
// the chart's alpha, and its blend into decoded frames. Blending is linear, so mixing in Y'CbCr gives
// what mixing the RGB colours would, without converting the frame: a frame costs one pass over the
// chart's rows. Only the columns that changed are converted again (the cursor's old and new places).
#pragma once

#include <cstdint>
#include <vector>

// A writable 8-bit 4:2:0 picture: Y at full size, Cb and Cr at half width and height.
struct TYuvPicture {
    uint8_t* Data[3] = {};
    int Stride[3] = {};
    int Width = 0, Height = 0;
};

// How RGB becomes Y'CbCr for this video: the matrix and whether the levels are limited (16-235).
struct TYuvColour {
    enum class TMatrix { Bt601, Bt709 };
    TMatrix Matrix = TMatrix::Bt709;
    bool FullRange = false;
};

class TChartBlend {
public:
    // A chart of width x height pixels (height even) at the given alpha (0-255), nothing converted yet
    // (it blends as fully transparent until columns are converted).
    void Reset(int width, int height, TYuvColour colour, int alpha);
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }

    // Takes the chart's pixels in columns [x0, x1) from premultiplied ARGB rows (0xAARRGGBB words,
    // `stride` words apart, Height() rows); the columns are widened to even bounds.
    void ConvertColumns(const uint32_t* argb, int stride, int x0, int x1);

    // Mixes the chart into the picture with its top left corner at (left, top), both even; the part
    // outside the picture is left out.
    void BlendInto(const TYuvPicture& picture, int left, int top) const;

private:
    struct TPlane {
        // Per pixel: the chart's share already weighted (value x alpha, in 1/255 steps) and the
        // weight left for the picture (255 - alpha).
        std::vector<uint16_t> Chart;
        std::vector<uint16_t> Keep;
        int Width = 0, Height = 0;
    };
    static void BlendPlane(const TPlane& plane, uint8_t* data, int stride, int width, int height, int left,
                           int top);

    int m_Width = 0, m_Height = 0, m_Alpha = 0;
    TYuvColour m_Colour;
    TPlane m_Planes[3];
};
