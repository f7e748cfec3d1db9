// The words the programs say to a player, in the player's language: the page's own
// tables of texts (web/texts/*.json), which the build writes into player_texts.h, so
// that the page and the programs word an outcome alike.
#ifndef D88_CLI_TEXTS_H
#define D88_CLI_TEXTS_H

#include <initializer_list>
#include <string>
#include <string_view>

#include "player_texts.h"

namespace cli {

enum class Language { en, ja };

// The entry of a key, found as the program is compiled: a key that the tables lack
// stops the build.
consteval const texts::Entry& entry(std::string_view key) {
    for (const texts::Entry& e : texts::kEntries)
        if (key == e.key) return e;
    throw "no text of this key in web/texts";
}

// A value that a text names in braces, as "{number}".
struct Value {
    std::string_view name;
    std::string text;
};

// The text in language with each {name} of values in place; a name without a value
// stays as it is.
std::string text(Language language, const texts::Entry& entry, std::initializer_list<Value> values = {});

}  // namespace cli

#endif  // D88_CLI_TEXTS_H
