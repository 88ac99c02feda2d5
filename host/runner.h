// The common main of both programs: host options, the font, a back end, a machine, the run.
#pragma once

#include "host/backend.h"

namespace host {

int run_program(int argc, char** argv, const ProgramInfo& program);

// Where the VGA font is looked for when --font is not given.
const char* const* default_font_paths();

}  // namespace host
