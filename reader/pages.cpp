#include "reader/pages.h"

#include "reader/assets.h"
#include "reader/console.h"

namespace reader {

namespace {

// Each block is cut to the 30-row screen: the first fills it, the next two scroll it on.
void show_poem(const unsigned char* block_1, const unsigned char* block_2, const unsigned char* block_3)
{
    write_text(assets::text(block_1));
    read_key();
    write_text(assets::text(block_2));
    read_key();
    write_text(assets::text(block_3));
    // Not read: the menu's own key read takes it, so one press leaves the poem.
    while (!key_waiting()) {
    }
}

}  // namespace

void show_poem_one()
{
    show_poem(assets::poem_one_1, assets::poem_one_2, assets::poem_one_3);
}
void show_poem_two()
{
    show_poem(assets::poem_two_1, assets::poem_two_2, assets::poem_two_3);
}
void show_rules()
{
    print_ansi(assets::text(assets::rules_screen));
}
void show_credits()
{
    print_ansi(assets::text(assets::credits_screen));
}
void show_goodbye()
{
    print_ansi(assets::text(assets::goodbye_screen));
}
void show_malfunction()
{
    print_ansi(assets::text(assets::malfunction_screen));
}

}  // namespace reader
