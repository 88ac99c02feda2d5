// The --keys script of a headless run: key names, waits and keys pinned to a frame.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pc/keyboard.h"

namespace host {

struct ScriptKey {
    pc::Key key;
    std::string name;
};
// A key to press, or (wait_frames > 0) frames to let pass first.
struct ScriptStep {
    uint64_t wait_frames = 0;
    ScriptKey key;
};
struct PinnedKey {
    uint64_t frame = 0;  // arrives at the hand-over of this frame
    ScriptKey key;
};

struct KeyScript {
    std::vector<ScriptStep> steps;  // pressed one per idle point, in order
    std::vector<PinnedKey> pinned;  // pressed at their frame whatever the program does
};

struct ScriptError {
    std::string token;
    std::string message;  // what is wrong with it, the token quoted and escaped
};

std::variant<KeyScript, ScriptError> parse_key_script(const std::string& text);

}  // namespace host
