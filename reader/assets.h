// The viewer's constant texts, built into the program from assets/reader/ (each NUL-terminated;
// the size leaves the NUL out).
#pragma once

#include <cstddef>

namespace reader::assets {

extern const unsigned char intro_screen[];
extern const std::size_t intro_screen_size;
extern const unsigned char menu_backdrop[];
extern const std::size_t menu_backdrop_size;
extern const unsigned char rules_screen[];
extern const std::size_t rules_screen_size;
extern const unsigned char credits_screen[];
extern const std::size_t credits_screen_size;
extern const unsigned char goodbye_screen[];
extern const std::size_t goodbye_screen_size;
extern const unsigned char malfunction_screen[];
extern const std::size_t malfunction_screen_size;
extern const unsigned char poem_one_1[];
extern const std::size_t poem_one_1_size;
extern const unsigned char poem_one_2[];
extern const std::size_t poem_one_2_size;
extern const unsigned char poem_one_3[];
extern const std::size_t poem_one_3_size;
extern const unsigned char poem_two_1[];
extern const std::size_t poem_two_1_size;
extern const unsigned char poem_two_2[];
extern const std::size_t poem_two_2_size;
extern const unsigned char poem_two_3[];
extern const std::size_t poem_two_3_size;

// The console takes texts as C strings.
inline const char* text(const unsigned char* bytes)
{
    return reinterpret_cast<const char*>(bytes);
}

}  // namespace reader::assets
