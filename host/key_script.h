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
struct ScriptWait {
    uint64_t frames = 0;
};
struct ScriptStep {
    std::variant<ScriptKey, ScriptWait> what;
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
};

std::variant<KeyScript, ScriptError> parse_key_script(const std::string& text);

}  // namespace host
