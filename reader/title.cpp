#include "reader/title.h"

#include "reader/assets.h"
#include "reader/console.h"

namespace reader {

namespace {

constexpr int PromptText = 7;  // the DOS prompt's light grey
constexpr int Background = 0;
constexpr int Drawing = 12;  // the title drawing and the "'94"
constexpr int KeyPrompt = 6;

}  // namespace

void fade_grey(int index, FadeDirection direction)
{
    if (direction == FadeDirection::Up) {
        for (int level = 0; level <= 63; ++level)
            remap_palette(index, grey_level(level));
    } else {
        // Down ends one step short of black, at grey level 1; level 0 is never written.
        for (int level = 63; level >= 1; --level)
            remap_palette(index, grey_level(level));
    }
}

void play_title()
{
    fade_grey(PromptText, FadeDirection::Down);
    set_video_mode(Graphics640x480);
    set_text_colour(15);
    set_background(grey_level(0));
    clear_screen(WholeScreen);
    // Printed in black: only the signature's own colours show until the fades.
    remap_palette(Drawing, grey_level(0));
    remap_palette(KeyPrompt, grey_level(0));
    print_ansi(assets::text(assets::intro_screen));
    fade_grey(Background, FadeDirection::Up);
    fade_grey(Background, FadeDirection::Down);
    fade_grey(Drawing, FadeDirection::Up);
    fade_grey(KeyPrompt, FadeDirection::Up);
    // The key is left waiting; the menu discards it.
    while (!key_waiting()) {
    }
    fade_grey(KeyPrompt, FadeDirection::Down);
    fade_grey(Drawing, FadeDirection::Down);
    fade_grey(Background, FadeDirection::Down);
}

}  // namespace reader
