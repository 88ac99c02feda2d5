/*
 * Draws a list of labels with a movable mark, turns key presses into a choice and opens the
 * matching page. The list is drawn from the text position it finds, so the outer loop clears the
 * screen, prints the backdrop and places the cursor before each pass. An extended key arrives as a
 * 0 and then a second code, so whoever reads the 0 leaves the other half for the next read.
 */
#include "reader/menu.h"

#include <cstddef>

#include "reader/assets.h"
#include "reader/console.h"
#include "reader/pages.h"

namespace reader {

const char* const menu_labels[MenuEntries] = {
    "FLiGHT OF ETERNiTY", "EMERGiNG", "RULE OF DUSiK", "CREDiTS", "ABANDON LiFE",
};

namespace {

constexpr char Marker[] = "\xfe";
constexpr int MarkerColour = 8;
constexpr int MarkColour = 15;
constexpr int OddEntryColour = 13;  // entries 1, 3, 5
constexpr int EvenEntryColour = 5;  // entries 2, 4
constexpr int ListRow = 13;
constexpr int ListColumn = 31;

constexpr int NoKey = -1;
constexpr int Enter = 13;
constexpr int Space = 32;
constexpr int Esc = 27;
constexpr int Up = 72;
constexpr int Down = 80;

// " %s" of a label: a blank, then the label. Built by hand so no byte of it is ever read as a
// format directive.
void write_label(const char* label)
{
    char line[82];
    line[0] = ' ';
    std::size_t n = 1;
    // Leaves room for the NUL: the last label byte goes to line[80], so a label is cut after 80
    // characters.
    for (; label[n - 1] != '\0' && n + 1 < sizeof line; ++n)
        line[n] = label[n - 1];
    line[n] = '\0';
    write_text(line);
}

void draw_marker(TextPosition origin, int entry, int colour)
{
    set_text_position(origin.row + entry - 1, origin.column);
    set_text_colour(colour);
    write_text(Marker);
}

void show_page(int choice)
{
    // Esc gives choice 0, which has no case, so it ends on the malfunction page.
    switch (choice) {
    case 1: show_poem_one(); break;
    case 2: show_poem_two(); break;
    case 3: show_rules(); break;
    case 4: show_credits(); break;
    case 5: show_goodbye(); break;
    default: show_malfunction(); break;
    }
}

}  // namespace

int select_from_menu(const char* const* labels, int count)
{
    int selected = 1;
    int last_key = NoKey;
    const int saved_cursor = set_text_cursor(HiddenCursorShape);
    const int saved_colour = get_text_colour();
    const ColourValue saved_background = get_background();
    const TextPosition origin = get_text_position();

    for (int i = 0; i < count; ++i) {
        set_text_position(origin.row + i, origin.column);
        set_text_colour(MarkerColour);
        write_text(Marker);
        set_text_colour(i % 2 == 0 ? OddEntryColour : EvenEntryColour);
        write_label(labels[i]);
    }

    while (last_key != Enter && last_key != Space && last_key != Esc) {
        draw_marker(origin, selected, MarkColour);
        // Keys typed while the mark was drawn are dropped, once per move.
        while (key_waiting())
            read_key();
        int code;
        // Other ordinary keys are ignored; 0 leaves the loop because a second code follows it.
        do {
            code = read_key();
        } while (code != 0 && code != Enter && code != Space && code != Esc);
        last_key = code;
        if (code != 0)
            continue;
        last_key = read_key();
        if (last_key != Up && last_key != Down)
            break;  // any other extended key chooses, the mark left where it is
        draw_marker(origin, selected, MarkerColour);
        if (last_key == Up)
            selected = selected == 1 ? count : selected - 1;
        else
            selected = selected == count ? 1 : selected + 1;
    }

    // In graphics modes both cursor calls do nothing, so the -1 saved above is never applied as a
    // shape.
    set_text_cursor(saved_cursor);
    set_text_colour(saved_colour);
    set_background(saved_background);
    return last_key == Esc ? 0 : selected;
}

void run_main_menu()
{
    int choice;
    do {
        clear_screen(WholeScreen);
        print_ansi(assets::text(assets::menu_backdrop));
        set_text_position(ListRow, ListColumn);
        choice = select_from_menu(menu_labels, MenuEntries);
        clear_screen(WholeScreen);
        show_page(choice);
        // Takes the key a poem left waiting; after the other pages it waits for one. The second
        // code of an extended key stays pending until the next menu pass drops it.
        read_key();
    } while (choice != 0 && choice != MenuEntries);
}

}  // namespace reader
