// d88: lists, checks, extracts, joins, rewrites, repairs, creates and dumps D88
// floppy-disk images, converts them to and from raw sector images, sets a disk's
// write protection and name, and lists, takes, puts and deletes the files of a disk's
// file system, with the library's strict reader behind every verb but repair, and
// --lenient for the verbs that only take disks and files out. Disk and file names are
// Shift-JIS on the disk and UTF-8 here.
//
// Standard output carries data alone: the tables, the dumps, check's verdicts, JSON,
// help on request, and an image's bytes where OUT is standard output. Everything
// said about the run goes to standard error: the library's lines, the command's
// ERROR lines, the question, and "completed!". The exit status is 0 on success, 1
// when a file is refused or a write fails, and 2 for a command line that is wrong
// whatever the files hold.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "d88cmd.h"
#include "version.h"

namespace d88cmd {

namespace {

// The verbs with their words, in the order the usage lists them.
struct VerbText {
    const char* name;
    const char* line;      // in the usage's table: the words and the options of its own
    const char* synopsis;  // in the verb's own help: every option it takes
    const char* summary;
};

constexpr VerbText kVerbTexts[] = {
    {"list", "list [--json] IMAGE...", "list [--json] [--lenient] IMAGE...",
     "the disks of each image, one line each"},
    {"check", "check [--json] IMAGE...", "check [--json] IMAGE...",
     "read each image strictly; say if repairable"},
    {"extract", "extract IMAGE INDEX OUT", "extract [--overwrite] [--lenient] IMAGE INDEX OUT",
     "write disk INDEX alone as an image"},
    {"join", "join OUT IMAGE...", "join [--overwrite] OUT IMAGE...",
     "write every image's disks, in order, as one"},
    {"rewrite", "rewrite IMAGE OUT", "rewrite [--overwrite] IMAGE OUT",
     "write an image again in the standard layout"},
    {"repair", "repair IMAGE OUT", "repair [--overwrite] IMAGE OUT",
     "write the lenient reading, each repair named"},
    {"create", "create TYPE OUT [NAME]", "create [--overwrite] [--fs FS] TYPE OUT [NAME]",
     "write a blank disk of a type (create --list)"},
    {"create", "create --list", "create --list", "the types, with the figures of their disks"},
    {"import", "import TYPE RAW OUT [NAME]", "import [--overwrite] [--format raw] TYPE RAW OUT [NAME]",
     "write RAW's sectors as a disk of TYPE"},
    {"import", "import HFE OUT [NAME]", "import [--overwrite] [--format hfe] [--sides 1|2] HFE OUT [NAME]",
     "write the disk that the HFE file HFE holds"},
    {"export", "export IMAGE INDEX RAW", "export [--overwrite] [--lenient] [--format raw] IMAGE INDEX RAW",
     "write disk INDEX's sectors as a raw image"},
    {"export", "export IMAGE INDEX OUT.hfe",
     "export [--overwrite] [--lenient] [--format hfe] [--rpm 300|360]\n"
     "                  [--double-step] [--cylinders N] [--sides 1|2]\n"
     "                  [--interface shugart|ibm-pc] [--force] IMAGE INDEX OUT",
     "write disk INDEX as an HFE file"},
    {"protect", "protect IMAGE INDEX on|off", "protect [--overwrite] [-o OUT] IMAGE INDEX on|off",
     "set or clear disk INDEX's write protection"},
    {"rename", "rename IMAGE INDEX NAME", "rename [--overwrite] [-o OUT] IMAGE INDEX NAME",
     "give disk INDEX a new name"},
    {"dump", "dump IMAGE INDEX C H R", "dump [--lenient] IMAGE INDEX C H R",
     "the header and the data of one sector"},
    {"ls", "ls IMAGE INDEX [FOLDER]", "ls [-l] [--json] [--lenient] IMAGE INDEX [FOLDER]",
     "the files on disk INDEX, or in its FOLDER"},
    {"get", "get IMAGE INDEX NAME [OUT]", "get [--overwrite] [--lenient] IMAGE INDEX NAME [OUT]",
     "write a file of disk INDEX to OUT or its name"},
    {"get", "get --text IMAGE INDEX NAME [OUT]",
     "get --text [--crlf] [--overwrite] [--lenient]\n"
     "                  IMAGE INDEX NAME [OUT]",
     "write a BASIC listing or an ASCII text"},
    {"get", "get --all IMAGE INDEX OUT", "get --all [--overwrite] [--lenient] IMAGE INDEX OUT",
     "write every file of disk INDEX into OUT"},
    {"put", "put IMAGE INDEX FILE [NAME]",
     "put [--overwrite] [-o OUT] [--kind ascii|basic|binary]\n"
     "                  IMAGE INDEX FILE [NAME]",
     "write FILE onto disk INDEX, as NAME"},
    {"put", "put --basic IMAGE INDEX FILE [NAME]",
     "put --basic [--overwrite] [-o OUT] [--kind ascii]\n"
     "                  IMAGE INDEX FILE [NAME]",
     "write the listing FILE as a BASIC program"},
    {"rm", "rm IMAGE INDEX NAME", "rm [--overwrite] [-o OUT] IMAGE INDEX NAME",
     "delete a file of disk INDEX"},
    {"mkdir", "mkdir IMAGE INDEX NAME", "mkdir [--overwrite] [-o OUT] IMAGE INDEX NAME",
     "make a folder on disk INDEX (fat12)"},
    {"format", "format IMAGE INDEX FS", "format [--overwrite] [-o OUT] IMAGE INDEX FS",
     "write an empty file system on disk INDEX"},
    {"help", "help [VERB]", "help [VERB]", "this text, or one verb's"},
};

const char* const kOptions[] = {
    "options, before or after the verb:",
    "  --overwrite    replace an existing OUT, or a disk's file, without asking",
    "  -o OUT         write to OUT, leaving IMAGE as it is (protect, rename,",
    "                 put, rm, mkdir, format)",
    "  --json         one JSON document (list, check, ls)",
    "  --lenient      read what a damaged image holds (list, extract, export,",
    "                 dump, ls, get)",
    "  --list         the types (create)",
    "  --fs FS        n88, fat12, f-basic or hu-basic: a new file system (create)",
    "  -l             every field of each file (ls)",
    "  --all          every file of the disk (get)",
    "  --text         a BASIC program as its listing, ASCII as UTF-8 (get)",
    "  --crlf         the text's lines ended by CR LF (get --text)",
    "  --basic        FILE is a listing, stored tokenized (put)",
    "  --kind K       ascii, basic or binary, an N88-BASIC file's kind (put)",
    "  --format F     raw or hfe, in place of the file's extension (import, export)",
    "  --rpm R        300 or 360, in place of the media's speed (export to HFE)",
    "  --double-step  for a drive that steps twice a cylinder (export to HFE)",
    "  --cylinders N  the HFE file's cylinders, at least the disk's (export to HFE)",
    "  --sides S      1: slot k is cylinder k; 2: cylinder k/2, side k%2 (HFE)",
    "  --interface I  the drive: shugart, or ibm-pc (export to HFE)",
    "  --force        write a bit rate that no controller reads (export to HFE)",
    "  -h, -?, --help this text; with a verb, that verb's",
    "  --version      the version",
    "  --             ends the options: any later word beginning with - is a name",
};

const char* const kNotes[] = {
    "Disks are counted from 0.",
    "INDEX, TYPE, C, H and R are decimal, 0x hex or leading-0 octal.",
    "IMAGE and RAW may be - for standard input, OUT and RAW - for standard output.",
    "A verb replaces an existing OUT only after asking, or with --overwrite.",
    "Names of disks and files are UTF-8 here and Shift-JIS on the disk.",
};

}  // namespace

void usage(std::FILE* to) {
    std::fprintf(to, "usage: d88 VERB [OPTION...] ARGUMENT...\n");
    for (const VerbText& v : kVerbTexts) {
        const std::string words = std::string("d88 ") + v.line;
        // Words too long for the column stand on a line of their own.
        if (words.size() > 31)
            std::fprintf(to, "  %s\n  %-31s %s\n", words.c_str(), "", v.summary);
        else
            std::fprintf(to, "  %-31s %s\n", words.c_str(), v.summary);
    }
    for (const char* line : kOptions) std::fprintf(to, "%s\n", line);
    std::fprintf(to, "\n");
    for (const char* line : kNotes) std::fprintf(to, "%s\n", line);
}

namespace {

// One verb's help: its synopsis and summary, for each of its forms.
void verb_usage(const std::string& name, std::FILE* to) {
    for (const VerbText& v : kVerbTexts)
        if (name == v.name) std::fprintf(to, "usage: d88 %s\n  %s\n", v.synopsis, v.summary);
    std::fprintf(to, "\n");
    for (const char* line : kNotes) std::fprintf(to, "%s\n", line);
}

}  // namespace

// A bad command line: its one line, then the usage, on standard error.
int refuse(const std::string& line) {
    cli::say("ERROR: %s\n", line.c_str());
    usage(stderr);
    return kUsage;
}

namespace {

int help(const Arguments& args);

// The verbs with the words they take and the options they allow.
struct Verb {
    const char* name;
    size_t least, most;  // words
    bool writes;         // --overwrite
    bool json;           // --json
    bool list;           // --list
    bool out;            // -o
    bool lenient;        // --lenient
    int hfe;             // 0; 1: --format and --sides; 2: those and the HFE writer's options
    int (*run)(const Arguments&);
    const char* own = "";  // its options of its own, between blanks: -l, --all, --kind, --fs
};

constexpr Verb kVerbs[] = {
    {"list", 1, SIZE_MAX, false, true, false, false, true, 0, list},
    {"check", 1, SIZE_MAX, false, true, false, false, false, 0, check},
    {"extract", 3, 3, true, false, false, false, true, 0, extract},
    {"join", 2, SIZE_MAX, true, false, false, false, false, 0, join},
    {"rewrite", 2, 2, true, false, false, false, false, 0, rewrite},
    {"repair", 2, 2, true, false, false, false, false, 0, repair},
    {"create", 0, 3, true, false, true, false, false, 0, create, " --fs "},
    {"import", 2, 4, true, false, false, false, false, 1, import},
    {"export", 3, 3, true, false, false, false, true, 2, export_raw},
    {"protect", 3, 3, true, false, false, true, false, 0, protect},
    {"rename", 3, 3, true, false, false, true, false, 0, rename},
    {"dump", 5, 5, false, false, false, false, true, 0, dump},
    {"ls", 2, 3, false, true, false, false, true, 0, ls, " -l "},
    {"get", 3, 4, true, false, false, false, true, 0, get, " --all --text --crlf "},
    {"put", 3, 4, true, false, false, true, false, 0, put, " --kind --basic "},
    {"rm", 3, 3, true, false, false, true, false, 0, rm},
    {"mkdir", 3, 3, true, false, false, true, false, 0, make_folder},
    {"format", 3, 3, true, false, false, true, false, 0, format},
    {"help", 0, 1, false, false, false, false, false, 0, help},
};

constexpr std::string_view kKnownOptions[] = {
    "--overwrite", "--json",  "--list",      "-o",       "--lenient", "--help",
    "-h",          "-?",      "--version",   "--format", "--rpm",     "--double-step",
    "--cylinders", "--sides", "--interface", "--force",  "-l",        "--all",
    "--kind",      "--fs",    "--text",      "--crlf",   "--basic"};

// The options that take the word after them, and where each goes.
const char* Arguments::*value_option(const std::string& word) {
    if (word == "-o") return &Arguments::out;
    if (word == "--format") return &Arguments::format;
    if (word == "--rpm") return &Arguments::rpm;
    if (word == "--cylinders") return &Arguments::cylinders;
    if (word == "--kind") return &Arguments::kind;
    if (word == "--fs") return &Arguments::fs;
    if (word == "--sides") return &Arguments::sides;
    if (word == "--interface") return &Arguments::interface;
    return nullptr;
}

const Verb* find_verb(const std::string& name) {
    for (const Verb& v : kVerbs)
        if (name == v.name) return &v;
    return nullptr;
}

int help(const Arguments& args) {
    if (args.words.empty()) {
        usage(stdout);
        return 0;
    }
    const Verb* verb = find_verb(args.words[0]);
    if (!verb) return refuse("unknown verb " + in_quotes(args.words[0]));
    verb_usage(verb->name, stdout);
    return 0;
}

// A word that begins with - is an option, but for - alone and a negative number,
// which the verb refuses as the number it is meant to be.
bool looks_like_an_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

// The command line: options anywhere, before or after the verb, until "--"; the verb
// is the first other word. Help and the version are answered whatever else the line
// holds, once the verb, if any, is known.
int run(char** argv) {
    Arguments args;
    std::string verb_name;
    std::vector<std::string> options;  // as given, to be checked against the verb
    bool help_asked = false, version_asked = false, ended = false;
    for (char** a = argv[0] ? argv + 1 : argv; *a; ++a) {
        const std::string word = *a;
        if (!ended && word == "--") {
            ended = true;
        } else if (!ended && value_option(word)) {
            if (!a[1])
                return refuse(std::string(word == "-o" ? "no OUT" : "no value") + " after " +
                              in_quotes(word));
            args.*value_option(word) = *++a;
            options.push_back(word);
        } else if (!ended && looks_like_an_option(word)) {
            if (word == "--help" || word == "-h" || word == "-?")
                help_asked = true;
            else if (word == "--version")
                version_asked = true;
            else if (word == "--overwrite")
                args.overwrite = true;
            else if (word == "--json")
                args.json = true;
            else if (word == "--list")
                args.list = true;
            else if (word == "--lenient")
                args.lenient = true;
            else if (word == "--double-step")
                args.double_step = true;
            else if (word == "-l")
                args.long_list = true;
            else if (word == "--all")
                args.all = true;
            else if (word == "--force")
                args.force = true;
            else if (word == "--text")
                args.text = true;
            else if (word == "--crlf")
                args.crlf = true;
            else if (word == "--basic")
                args.basic = true;
            options.push_back(word);
        } else if (verb_name.empty()) {
            verb_name = word;
        } else {
            args.words.push_back(word);
        }
    }
    const Verb* verb = verb_name.empty() ? nullptr : find_verb(verb_name);
    if (!verb_name.empty() && !verb) return refuse("unknown verb " + in_quotes(verb_name));
    const std::string for_verb = verb ? std::string(" for d88 ") + verb->name : "";
    for (const std::string& option : options)
        if (std::find(std::begin(kKnownOptions), std::end(kKnownOptions), option) == std::end(kKnownOptions))
            return refuse("unknown option " + in_quotes(option) + for_verb);
    // Where -o makes standard output the image's, help and the version are said on
    // standard error, as the run's lines are.
    std::FILE* answer = args.out && cli::target(args.out).standard_output ? stderr : stdout;
    if (version_asked) {
        std::fprintf(answer, "d88 %s\n", MAPMENDER_VERSION);
        return 0;
    }
    if (help_asked) {
        if (verb && verb->run != help)
            verb_usage(verb->name, answer);
        else
            usage(answer);
        return 0;
    }
    if (!verb) {
        usage(stderr);
        return kUsage;
    }
    for (const std::string& option : options) {
        const bool allowed = (option == "--overwrite" && verb->writes) ||
                             (option == "--json" && verb->json) || (option == "--list" && verb->list) ||
                             (option == "-o" && verb->out) || (option == "--lenient" && verb->lenient) ||
                             ((option == "--format" || option == "--sides") && verb->hfe > 0) ||
                             ((option == "--rpm" || option == "--double-step" || option == "--cylinders" ||
                               option == "--interface" || option == "--force") &&
                              verb->hfe > 1) ||
                             std::string_view(verb->own).find(" " + option + " ") != std::string_view::npos;
        if (!allowed) return refuse("unknown option " + in_quotes(option) + for_verb);
    }
    if (!args.list && (args.words.size() < verb->least || args.words.size() > verb->most))
        return refuse(std::string("wrong number of arguments for d88 ") + verb->name);
    return verb->run(args);
}

// Started in a window of its own, by a double-click or by files dropped on it: with
// no word, what d88 is, in the player's language; with files alone, their disks
// listed; any other command line as it is.
int run_in_own_window(char** argv) {
    if (!argv[0] || !argv[1]) {
        std::printf("%s\n\n", cli::text(cli::player_language(), cli::entry("console-d88")).c_str());
        return 0;
    }
    Arguments args;
    for (char** a = argv + 1; *a; ++a) {
        if (looks_like_an_option(*a) || find_verb(*a)) return run(argv);
        args.words.push_back(*a);
    }
    const int status = list(args);
    std::printf("\n");
    return status;
}

// The exit status once standard output is flushed: 1, after one line on standard
// error, where that output could not be written (a full disk), so that lost output
// never passes for success.
int exit_status(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "d88: cannot write standard output\n");
    return 1;
}

}  // namespace

}  // namespace d88cmd

int main(int argc, char** argv) {
    cli::Program program(argc, argv);
    cli::lines_to_standard_error();
    if (program.owns_console()) return d88cmd::exit_status(d88cmd::run_in_own_window(program.argv()));
    return d88cmd::exit_status(d88cmd::run(program.argv()));
}
