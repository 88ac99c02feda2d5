// The opening of the viewer: the prompt darkens, the title screen is printed in black and
// brought in and out of view with grey fades around a white flash of the background.
#pragma once

namespace reader {

enum class FadeDirection { Up, Down };

// Up: grey levels 0 to 63; down: 63 to 1 (never 0). One palette change per step.
void fade_grey(int index, FadeDirection direction);
// Returns in 640x480 with text colour 15, background value 0, colours 0, 6 and 12 at grey level
// 1, and the key that ended the title still waiting.
void play_title();

}  // namespace reader
