// Code page 437 as Unicode, for showing screen text on hosts that speak UTF-8. Codes below 20h
// are the glyphs the VGA draws for them (smileys, card suits), not control characters.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

char32_t cp437_to_unicode(uint8_t ch);
void append_utf8(std::string& out, char32_t cp);
std::string cp437_to_utf8(const std::string& bytes);

}  // namespace pc
