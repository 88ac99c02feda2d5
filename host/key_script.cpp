/*
 * Splits the script at white space and reads each token as a wait, a pinned key or a plain key
 * name. Waits and plain keys share one list in the order written, while pinned keys go to their
 * own. The first token that fails ends the parse with a ScriptError, so no partial script comes
 * out.
 */
#include "host/key_script.h"

#include <algorithm>
#include <string_view>

#include "host/arguments.h"
#include "pc/keys.h"

namespace host {

namespace {

// Why a key name is not one, for the message.
std::string unknown_key(const std::string& name, const std::string& token)
{
    // The second search starts one character past the first hit, so Ctrl+Ctrl+A is reported as
    // Ctrl given twice.
    for (const std::string_view modifier : {"Alt+", "Ctrl+", "Shift+"}) {
        const std::size_t first = name.find(modifier);
        if (first != std::string::npos && name.find(modifier, first + 1) != std::string::npos)
            return std::string(modifier.substr(0, modifier.size() - 1)) + " given twice in " + quote_escaped(token);
    }
    return token == name ? "unknown key or step " + quote_escaped(token)
                         : "unknown key " + quote_escaped(name) + " in " + quote_escaped(token);
}

}  // namespace

std::variant<KeyScript, ScriptError> parse_key_script(const std::string& text)
{
    KeyScript script;
    // Tokens part at the C locale's white space, as `>>` would part them; no stream here, since
    // one would pull the whole of iostreams and locales into the web page's module.
    constexpr std::string_view space = " \t\n\v\f\r";
    // Empty or all-blank text never enters the loop and gives an empty script.
    for (std::size_t end = 0, start = text.find_first_not_of(space); start != std::string::npos;
         start = text.find_first_not_of(space, end)) {
        end = std::min(text.find_first_of(space, start), text.size());
        const std::string token = text.substr(start, end - start);
        if (token.starts_with("wait:")) {
            const auto frames = parse_decimal(std::string_view(token).substr(5), 0, MaxFrameNumber);
            if (!frames)
                return ScriptError{token, "in wait:N, N must be " + decimal_range(0, MaxFrameNumber) + ", got "
                                              + quote_escaped(token)};
            // wait:0 is valid but adds no step: KeyPlayer takes a step with wait_frames 0 for a
            // key press.
            if (*frames > 0)
                script.steps.push_back(ScriptStep{*frames, {}});
            continue;
        }
        // A lone @ is looked up as a key name below.
        if (token.size() > 1 && token[0] == '@') {
            const auto colon = token.find(':');
            // In @300:Space the colon is at 4, so the number is the 3 characters from 1. A missing
            // colon gets the same message as a bad number.
            const auto frame = colon == std::string::npos
                                   ? std::nullopt
                                   : parse_decimal(std::string_view(token).substr(1, colon - 1), 1, MaxFrameNumber);
            if (!frame)
                return ScriptError{token, "in @N:KEY, N must be " + decimal_range(1, MaxFrameNumber) + ", got "
                                              + quote_escaped(token)};
            const std::string name = token.substr(colon + 1);
            const auto key = pc::key_by_name(name);
            if (!key)
                return ScriptError{token, unknown_key(name, token)};
            script.pinned.push_back({*frame, ScriptKey{*key, name}});
            continue;
        }
        const auto key = pc::key_by_name(token);
        if (!key)
            return ScriptError{token, unknown_key(token, token)};
        script.steps.push_back(ScriptStep{0, ScriptKey{*key, token}});
    }
    return script;
}

}  // namespace host
