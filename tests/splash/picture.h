// A PNG decoded by the system's imaging component, as the expected image of
// a splash window: 32-bit BGRA, rows top-down, straight alpha.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolbek_test {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, row after row from the top

    uint32_t at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

// Decodes the PNG file at `path`; a picture of size 0 x 0 when it does not
// decode.
Picture decode_png(const std::wstring& path);

}  // namespace tolbek_test
