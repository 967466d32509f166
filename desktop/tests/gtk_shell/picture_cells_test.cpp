#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gtk_shell/picture_cells.hpp"

namespace velmora::gtk_shell {
namespace {

// An RGB image with rows padded past their pixels, as GDK hands them over.
struct Image {
    int width;
    int height;
    int channels;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;

    Image(int w, int h, int c, std::size_t pad) : width(w), height(h), channels(c), stride(static_cast<std::size_t>(w * c) + pad),
                                               bytes(stride * static_cast<std::size_t>(h), 0xEE) {}
    void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = bytes.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x * channels);
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    std::vector<int> cells(int columns, int rows) const {
        return cell_levels(bytes.data(), width, height, stride, channels, columns, rows);
    }
};

TEST(PictureCells, EachCellIsTheMeanLightOfItsOwnPixelsAndNeverOfTheRowPadding) {
    // Left half black, right half white, except one pixel of pure red in the lower left.
    for (const int channels : {3, 4}) {
        Image image(4, 4, channels, 5);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) image.set(x, y, x < 2 ? 0 : 255, x < 2 ? 0 : 255, x < 2 ? 0 : 255);
        image.set(0, 3, 255, 0, 0);
        EXPECT_EQ(image.cells(2, 2), (std::vector<int>{0, 255, 21, 255})) << channels << " channels";
        EXPECT_EQ(image.cells(1, 1), (std::vector<int>{133})) << channels << " channels";
    }
}

TEST(PictureCells, UnevenGridsAndImagesSmallerThanTheGridKeepEveryPixelInOneCell) {
    // Three columns of 7 pixels: the cells take 3, 2 and 2 pixel columns by their centres.
    Image wide(7, 1, 3, 0);
    for (int x = 0; x < 7; ++x) wide.set(x, 0, static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(x * 30));
    EXPECT_EQ(wide.cells(3, 1), (std::vector<int>{30, 105, 165}));
    // One pixel over a 2 × 2 grid: the other cells are empty and read 0.
    Image one(1, 1, 3, 0);
    one.set(0, 0, 90, 90, 90);
    EXPECT_EQ(one.cells(2, 2), (std::vector<int>{90, 0, 0, 0}));
}

TEST(PictureCells, NoPixelsOrNoGridAnswerEmptyCells) {
    EXPECT_EQ(cell_levels(nullptr, 4, 4, 12, 3, 2, 2), (std::vector<int>{0, 0, 0, 0}));
    Image gray(2, 2, 1, 0);
    EXPECT_EQ(cell_levels(gray.bytes.data(), 2, 2, gray.stride, 1, 1, 1), (std::vector<int>{0}));
    EXPECT_TRUE(cell_levels(nullptr, 4, 4, 12, 3, 0, 2).empty());
}

}  // namespace
}  // namespace velmora::gtk_shell
