// What each menu entry shows. Each page is drawn on a freshly cleared screen from row 1,
// column 1. The poems are read a block per key press and return with the last key still waiting;
// the other pages are one coloured screen each and read no key.
#pragma once

namespace reader {

void show_poem_one();
void show_poem_two();
void show_rules();
void show_credits();
void show_goodbye();
void show_malfunction();

}  // namespace reader
