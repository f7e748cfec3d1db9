# Writes the page's tables of texts as a C++ header, for the programs that speak to a
# player in the same words as the page, and for the library, whose messages the page
# words too:
#   cmake -DEN=en.json -DJA=ja.json -DOUT=player_texts.h [-DKEYS=d88-] [-DSKIP=d88-]
#         [-DNAMESPACE=cli::texts] -P texts.cmake
# Each key of the English table becomes one entry with its English and Japanese text,
# only those that begin with KEYS where it is given, and none that begin with SKIP; a
# key that the Japanese table lacks stops the build.
file(READ "${EN}" en)
file(READ "${JA}" ja)
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE cli::texts)
endif()
string(MAKE_C_IDENTIFIER "${NAMESPACE}" guard)
string(TOUPPER "${guard}" guard)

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
  if(DEFINED KEYS AND NOT key MATCHES "^${KEYS}")
    continue()
  endif()
  if(DEFINED SKIP AND key MATCHES "^${SKIP}")
    continue()
  endif()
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
#ifndef @guard@_H
#define @guard@_H

namespace @NAMESPACE@ {

struct Entry {
    const char* key;
    const char* en;
    const char* ja;
};

inline constexpr Entry kEntries[] = {
@entries@};

}  // namespace @NAMESPACE@

#endif  // @guard@_H
]=] @ONLY)
