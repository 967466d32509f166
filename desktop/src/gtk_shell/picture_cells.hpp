#pragma once
// What the window shows of a rectangle of the page, as the page can compare it with a video's
// own frame: the mean light of each cell of a grid laid over it. The window's web view may show
// a paused video black though the element holds its frame, and only the window's own pixels
// tell.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::gtk_shell {

// The most cells a grid may have on a side: the comparison needs few, and the answer stays small.
inline constexpr int kMaxPictureCells = 32;

// The mean light (0–255, the mean of red, green and blue) of each of `columns` × `rows` cells,
// row by row, of an image of `width` × `height` pixels whose rows are `stride` bytes apart and
// whose pixels have `channels` bytes, red first. Each pixel counts in the one cell its corner lies
// in; an image smaller than the grid leaves cells empty, and an empty cell reads 0.
inline std::vector<int> cell_levels(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                                    int channels, int columns, int rows) {
    if (columns <= 0 || rows <= 0) return {};
    std::vector<int> out(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    if (!pixels || width <= 0 || height <= 0 || channels < 3) return out;
    std::vector<std::uint64_t> sums(out.size(), 0);
    std::vector<std::uint64_t> counts(out.size(), 0);
    for (int y = 0; y < height; ++y) {
        const int row = std::min(rows - 1, static_cast<int>((static_cast<std::int64_t>(y) * rows) / height));
        const std::uint8_t* line = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int column = std::min(columns - 1, static_cast<int>((static_cast<std::int64_t>(x) * columns) / width));
            const std::uint8_t* p = line + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
            const std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column);
            sums[cell] += static_cast<std::uint64_t>(p[0]) + p[1] + p[2];
            counts[cell] += 3;
        }
    }
    for (std::size_t i = 0; i < out.size(); ++i)
        if (counts[i] > 0) out[i] = static_cast<int>((sums[i] + counts[i] / 2) / counts[i]);
    return out;
}

}  // namespace velmora::gtk_shell
