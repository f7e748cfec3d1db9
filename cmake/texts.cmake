# Writes the page's tables of texts as a C++ header, for the programs that speak to a
# player in the same words as the page:
#   cmake -DEN=en.json -DJA=ja.json -DOUT=player_texts.h -P texts.cmake
# Each key of the English table becomes one entry with its English and Japanese text;
# a key that the Japanese table lacks stops the build.
file(READ "${EN}" en)
file(READ "${JA}" ja)

function(literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

string(JSON count LENGTH "${en}")
math(EXPR last "${count} - 1")
set(entries "")
foreach(i RANGE ${last})
  string(JSON key MEMBER "${en}" ${i})
  string(JSON english GET "${en}" "${key}")
  string(JSON japanese ERROR_VARIABLE missing GET "${ja}" "${key}")
  if(missing)
    message(FATAL_ERROR "${JA} has no text for \"${key}\"")
  endif()
  literal("${key}" key)
  literal("${english}" english)
  literal("${japanese}" japanese)
  string(APPEND entries "    {${key},\n     ${english},\n     ${japanese}},\n")
endforeach()

file(CONFIGURE OUTPUT "${OUT}" CONTENT [=[
// Written by cmake/texts.cmake from web/texts/en.json and ja.json, the page's tables
// of texts: edit those, not this.
#ifndef D88_PLAYER_TEXTS_H
#define D88_PLAYER_TEXTS_H

namespace cli::texts {

struct Entry {
    const char* key;
    const char* en;
    const char* ja;
};

inline constexpr Entry kEntries[] = {
@entries@};

}  // namespace cli::texts

#endif  // D88_PLAYER_TEXTS_H
]=] @ONLY)
