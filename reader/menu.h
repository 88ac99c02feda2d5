// The main menu: a framed backdrop with a list of five entries, each leading to a page.
#pragma once

namespace reader {

inline constexpr int MenuEntries = 5;
extern const char* const menu_labels[MenuEntries];

// Draws count labels one below the other from the text position, each behind a marker, and
// lets Up and Down move the white mark (wrapping at both ends). Returns the chosen entry's number
// (1 to count) for Enter, Space or any other extended key, 0 for Esc (or an extended key whose
// second code is 27). Gives back the cursor shape, text colour and background it found.
int select_from_menu(const char* const* labels, int count);
// One pass per choice until entry 5 or Esc has shown its last page and a key was read.
void run_main_menu();

}  // namespace reader
