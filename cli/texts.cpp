// The player's texts with their values in place.
#include "texts.h"

namespace cli {

std::string text(Language language, const texts::Entry& entry, std::initializer_list<Value> values) {
    const std::string_view from = language == Language::ja ? entry.ja : entry.en;
    std::string out;
    for (size_t at = 0; at < from.size();) {
        const size_t open = from.find('{', at);
        const size_t close = open == std::string_view::npos ? open : from.find('}', open);
        if (close == std::string_view::npos) {
            out.append(from.substr(at));
            break;
        }
        out.append(from.substr(at, open - at));
        const std::string_view name = from.substr(open + 1, close - open - 1);
        const Value* found = nullptr;
        for (const Value& value : values)
            if (value.name == name) found = &value;
        if (found)
            out.append(found->text);
        else
            out.append(from.substr(open, close - open + 1));
        at = close + 1;
    }
    return out;
}

}  // namespace cli
