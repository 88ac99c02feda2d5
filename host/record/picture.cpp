#include "host/record/picture.h"

#include <numeric>

namespace host::record {

std::pair<int, int> four_three_pixel_aspect(int width, int height)
{
    // A pixel is (4 / width) : (3 / height) of the picture, that is 4 * height : 3 * width.
    const int num = 4 * height;
    const int den = 3 * width;
    const int g = std::gcd(num, den);
    return {num / g, den / g};
}

}  // namespace host::record
