// N88-BASIC (PC-8801, N88-DISK BASIC): the keywords and their codes, 0x81..0xFE alone
// and 0xFF with a second byte for the functions. A code the table leaves out is listed
// as \xNN: the ranges past 0xFF9F, 0xB2..0xB4 and 0xDA are not confirmed here.
#include <cstdint>
#include <iterator>

#include "d88_basic.h"

namespace d88::basic {

namespace {

constexpr Keyword kKeywords[] = {
    {"END", 0x81},      {"FOR", 0x82},     {"NEXT", 0x83},    {"DATA", 0x84},      {"INPUT", 0x85},
    {"DIM", 0x86},      {"READ", 0x87},    {"LET", 0x88},     {"GOTO", 0x89},      {"RUN", 0x8A},
    {"IF", 0x8B},       {"RESTORE", 0x8C}, {"GOSUB", 0x8D},   {"RETURN", 0x8E},    {"REM", 0x8F},
    {"STOP", 0x90},     {"PRINT", 0x91},   {"CLEAR", 0x92},   {"LIST", 0x93},      {"NEW", 0x94},
    {"ON", 0x95},       {"WAIT", 0x96},    {"DEF", 0x97},     {"POKE", 0x98},      {"CONT", 0x99},
    {"OUT", 0x9A},      {"LPRINT", 0x9B},  {"LLIST", 0x9C},   {"CONSOLE", 0x9D},   {"WIDTH", 0x9E},
    {"ELSE", 0x9F},     {"TRON", 0xA0},    {"TROFF", 0xA1},   {"SWAP", 0xA2},      {"ERASE", 0xA3},
    {"EDIT", 0xA4},     {"ERROR", 0xA5},   {"RESUME", 0xA6},  {"DELETE", 0xA7},    {"AUTO", 0xA8},
    {"RENUM", 0xA9},    {"DEFSTR", 0xAA},  {"DEFINT", 0xAB},  {"DEFSNG", 0xAC},    {"DEFDBL", 0xAD},
    {"LINE", 0xAE},     {"WHILE", 0xAF},   {"WEND", 0xB0},    {"CALL", 0xB1},      {"WRITE", 0xB5},
    {"COMMON", 0xB6},   {"CHAIN", 0xB7},   {"OPTION", 0xB8},  {"RANDOMIZE", 0xB9}, {"DSKO$", 0xBA},
    {"OPEN", 0xBB},     {"FIELD", 0xBC},   {"GET", 0xBD},     {"PUT", 0xBE},       {"SET", 0xBF},
    {"CLOSE", 0xC0},    {"LOAD", 0xC1},    {"MERGE", 0xC2},   {"FILES", 0xC3},     {"NAME", 0xC4},
    {"KILL", 0xC5},     {"LSET", 0xC6},    {"RSET", 0xC7},    {"SAVE", 0xC8},      {"LFILES", 0xC9},
    {"MON", 0xCA},      {"COLOR", 0xCB},   {"CIRCLE", 0xCC},  {"COPY", 0xCD},      {"CLS", 0xCE},
    {"PSET", 0xCF},     {"PRESET", 0xD0},  {"PAINT", 0xD1},   {"TERM", 0xD2},      {"SCREEN", 0xD3},
    {"BLOAD", 0xD4},    {"BSAVE", 0xD5},   {"LOCATE", 0xD6},  {"BEEP", 0xD7},      {"ROLL", 0xD8},
    {"HELP", 0xD9},     {"KANJI", 0xDB},   {"TO", 0xDC},      {"THEN", 0xDD},      {"TAB(", 0xDE},
    {"STEP", 0xDF},     {"USR", 0xE0},     {"FN", 0xE1},      {"SPC(", 0xE2},      {"NOT", 0xE3},
    {"ERL", 0xE4},      {"ERR", 0xE5},     {"STRING$", 0xE6}, {"USING", 0xE7},     {"INSTR", 0xE8},
    {"'", 0xE9},        {"VARPTR", 0xEA},  {"ATTR$", 0xEB},   {"DSKI$", 0xEC},     {"SRQ", 0xED},
    {"OFF", 0xEE},      {"INKEY$", 0xEF},  {">", 0xF0},       {"=", 0xF1},         {"<", 0xF2},
    {"+", 0xF3},        {"-", 0xF4},       {"*", 0xF5},       {"/", 0xF6},         {"^", 0xF7},
    {"AND", 0xF8},      {"OR", 0xF9},      {"XOR", 0xFA},     {"EQV", 0xFB},       {"IMP", 0xFC},
    {"MOD", 0xFD},      {"\\", 0xFE},      {"LEFT$", 0xFF81}, {"RIGHT$", 0xFF82},  {"MID$", 0xFF83},
    {"SGN", 0xFF84},    {"INT", 0xFF85},   {"ABS", 0xFF86},   {"SQR", 0xFF87},     {"RND", 0xFF88},
    {"SIN", 0xFF89},    {"LOG", 0xFF8A},   {"EXP", 0xFF8B},   {"COS", 0xFF8C},     {"TAN", 0xFF8D},
    {"ATN", 0xFF8E},    {"FRE", 0xFF8F},   {"INP", 0xFF90},   {"POS", 0xFF91},     {"LEN", 0xFF92},
    {"STR$", 0xFF93},   {"VAL", 0xFF94},   {"ASC", 0xFF95},   {"CHR$", 0xFF96},    {"PEEK", 0xFF97},
    {"SPACE$", 0xFF98}, {"OCT$", 0xFF99},  {"HEX$", 0xFF9A},  {"LPOS", 0xFF9B},    {"CINT", 0xFF9C},
    {"CSNG", 0xFF9D},   {"CDBL", 0xFF9E},  {"FIX", 0xFF9F},
};

// GOTO GOSUB THEN ELSE RESTORE RESUME RETURN RUN LIST LLIST DELETE EDIT RENUM ERL
constexpr uint8_t kLineKeywords[] = {0x89, 0x8D, 0xDD, 0x9F, 0x8C, 0xA6, 0x8E,
                                     0x8A, 0x93, 0x9C, 0xA7, 0xA4, 0xA9, 0xE4};

}  // namespace

extern const Dialect kN88 = {
    .name = "n88",
    .keywords = kKeywords,
    .load_address = 0x0001,
    .prefix = 0xFF,
    .rem = 0x8F,
    .apostrophe = 0xE9,
    .data = 0x84,
    .else_code = 0x9F,
    .print = 0x91,
    .go_to = 0x89,
    .minus = 0xF4,
    .erl = 0xE4,
    .relational = {0xF0, 0xF1, 0xF2},
    .line_keywords = kLineKeywords,
};

}  // namespace d88::basic
