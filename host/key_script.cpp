#include "host/key_script.h"

#include <optional>
#include <sstream>

#include "pc/keys.h"

namespace host {

namespace {

std::optional<uint64_t> parse_count(const std::string& digits)
{
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(digits);
}

}  // namespace

std::variant<KeyScript, ScriptError> parse_key_script(const std::string& text)
{
    KeyScript script;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token.starts_with("wait:")) {
            const auto frames = parse_count(token.substr(5));
            if (!frames)
                return ScriptError{token};
            if (*frames > 0)
                script.steps.push_back(ScriptStep{*frames, {}});
            continue;
        }
        if (token.size() > 1 && token[0] == '@') {
            const auto colon = token.find(':');
            if (colon == std::string::npos)
                return ScriptError{token};
            const auto frame = parse_count(token.substr(1, colon - 1));
            const auto key = pc::key_by_name(token.substr(colon + 1));
            if (!frame || *frame == 0 || !key)
                return ScriptError{token};
            script.pinned.push_back({*frame, ScriptKey{*key, token.substr(colon + 1)}});
            continue;
        }
        const auto key = pc::key_by_name(token);
        if (!key)
            return ScriptError{token};
        script.steps.push_back(ScriptStep{0, ScriptKey{*key, token}});
    }
    return script;
}

}  // namespace host
