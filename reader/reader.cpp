/*
 * Records the start-up state before the title changes mode, so it can be restored.
 */
#include "reader/reader.h"

#include "reader/console.h"
#include "reader/menu.h"
#include "reader/title.h"

namespace reader {

int run()
{
    start_console();
    play_title();
    run_main_menu();
    return set_video_mode(StartupMode);
}

}  // namespace reader
