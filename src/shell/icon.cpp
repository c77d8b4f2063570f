/*
 * Draws the icon at the requested size by testing 16 points in each pixel against a shape defined
 * on a 32-unit square. The share of points inside becomes the alpha, and their mean becomes the
 * colour.
 */
#include "shell/icon.hpp"

#include <algorithm>
#include <cmath>

namespace folionest::shell {

namespace {

// In the favicon's 32-unit square: 0 outside, 1 the square, 2 the letter.
int shape_at(double x, double y) {
    constexpr double r = 6;
    // The nearest point of the inner square, 6 units in from each edge, rounds the corners: (1, 1)
    // is hypot(5, 5) = 7.07 from (6, 6) and falls outside, while (1, 16) is only 5 from (6, 16).
    double cx = std::clamp(x, r, 32 - r), cy = std::clamp(y, r, 32 - r);
    if (x < 0 || y < 0 || x >= 32 || y >= 32 || std::hypot(x - cx, y - cy) > r) return 0;
    bool letter = (x >= 9 && x < 23 && y >= 7 && y < 10) || (x >= 9 && x < 13 && y >= 7 && y < 25) ||
                  (x >= 13 && x < 21 && y >= 15 && y < 18);
    return letter ? 2 : 1;
}

}  // namespace

std::vector<unsigned char> app_icon_rgba(int size) {
    constexpr int kSamples = 4;  // per axis, for smooth edges
    const unsigned char square[3] = {0x7a, 0x4e, 0x2d}, letter[3] = {0xf6, 0xf1, 0xe7};
    std::vector<unsigned char> out(static_cast<std::size_t>(size) * size * 4, 0);
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            double rgb[3] = {0, 0, 0};
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    double x = (px + (sx + 0.5) / kSamples) * 32.0 / size;
                    double y = (py + (sy + 0.5) / kSamples) * 32.0 / size;
                    int part = shape_at(x, y);
                    if (!part) continue;
                    ++covered;
                    for (int c = 0; c < 3; ++c) rgb[c] += (part == 2 ? letter : square)[c];
                }
            auto* p = &out[(static_cast<std::size_t>(py) * size + px) * 4];
            if (!covered) continue;
            // Dividing by the covered points, not by all 16, keeps edge colours undarkened, as
            // straight alpha needs. With 8 points covered, alpha is 127.5, rounded to 128.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::lround(rgb[c] / covered));
            p[3] = static_cast<unsigned char>(std::lround(255.0 * covered / (kSamples * kSamples)));
        }
    return out;
}

}  // namespace folionest::shell
