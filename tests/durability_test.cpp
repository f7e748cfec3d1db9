// The replacement of an existing output under failing system calls, kills and
// signals. A run that replaces out.d88 (mode 0640, another owner where the tests run as
// root, and on Linux an ACL entry and a user. attribute) is traced once with strace;
// every call it makes on the way from opening the output's folder to its last flush
// becomes a row of each table below. Each table runs on both ways of making the new
// file: unnamed (Linux's O_TMPFILE) and under a temporary name, as on a file system
// without unnamed files and on every other POSIX system.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "process.h"
#include "support.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

// The signals sent, by their POSIX numbers, which Windows does not name.
constexpr int kSigHup = 1, kSigKill = 9;

// What an output's owner has set on it, besides its bytes.
struct Metadata {
    fs::perms mode;
    std::string owner, acl, attributes;
    bool operator==(const Metadata&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Metadata& m) {
    return os << std::oct << static_cast<unsigned>(m.mode) << std::dec << " " << m.owner << m.acl
              << m.attributes;
}

std::string output_of(const std::string& program, const std::vector<std::string>& args) {
    const Outcome o = run_program(find_program(program), args, ".");
    EXPECT_EQ(o.status, 0) << program << ": " << o.err;
    return o.out;
}

Metadata metadata_of(const std::string& path) {
    std::string attributes = output_of("getfattr", {"--absolute-names", "-d", "-m", "^user\\.", path});
    attributes.erase(0, attributes.find('\n') + 1);  // the "# file:" line
    return {fs::status(path).permissions(), output_of("stat", {"-c", "%u:%g", path}),
            output_of("getfacl", {"-c", "--absolute-names", path}), attributes};
}

// Which openat, counted from the process's start as strace counts, makes the unnamed
// new file in a run of command (a program and its arguments) in cwd, traced once.
int unnamed_file_open(const std::vector<std::string>& command, const std::string& cwd) {
    TempDir where;
    std::vector<std::string> tracing = {"-qq", "-o", where / "trace", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                        "--"};
    tracing.insert(tracing.end(), command.begin(), command.end());
    EXPECT_EQ(run_program(find_program("strace"), tracing, cwd).status, 0);
    const Bytes trace = read_file(where / "trace");
    std::istringstream text(std::string(trace.begin(), trace.end()));
    int openat = 0;
    for (std::string line; std::getline(text, line);) {
        if (!line.starts_with("openat(")) continue;
        ++openat;
        if (line.find("O_TMPFILE") != std::string::npos) return openat;
    }
    ADD_FAILURE() << "no unnamed file was made";
    return 0;
}

// One call of the traced run: its name, which occurrence of that name it is since
// the process started (as strace counts), and its place in the trace.
struct Call {
    std::string name;
    int occurrence;
    size_t index;
};

// The calls of a run on the write path, made while the signals are held, and the
// landmarks among them.
struct WritePath {
    std::vector<Call> calls;
    size_t first_name = SIZE_MAX;  // the first call that gives the new file a name
    size_t rename = SIZE_MAX, last_flush = 0;
    size_t first_write = SIZE_MAX;  // the first write of the new file's bytes
    int tmpfile_open = 0;           // the occurrence of openat that makes the unnamed file
    int new_file_open = 0;          // and of the one that makes the new file, unnamed or not
};

// A folder holding in.d88 (two player disks) and an older out.d88 with metadata of
// its own; mapmender replaces out.d88 with in.d88 patched.
class Scene {
  public:
    Scene() : in_(dir_ / "in.d88"), out_(dir_ / "out.d88"), as_root_(as_root()) {
        machine_ = output_of("uname", {"-m"});
        machine_.erase(machine_.find_last_not_of('\n') + 1);
        write_file(in_, concat({player_disk("A").bytes(), player_disk("B").bytes()}));
        expected_ = concat({player_disk("A", kPatched).bytes(), player_disk("B").bytes()});
        reset();
        metadata_ = metadata_of(out_);
    }

    // The older output, with its mode, another owner where the tests may give it one,
    // and where the build carries them over an ACL entry and a user. attribute.
    void reset() {
        for (const std::string& name : files_in(dir_.path()))
            if (name != "in.d88") fs::remove(dir_ / name);
        write_file(out_, Bytes(777, 0x99));
        fs::permissions(out_, fs::perms(0640));
        if (as_root_) output_of("chown", {"nobody:nogroup", out_});
        if (!kGenericPosix) {
            output_of("setfacl", {"-m", "u:nobody:r", out_});
            output_of("setfattr", {"-n", "user.origin", "-v", "older", out_});
        }
    }

    // mapmender replacing out.d88, under strace with these options.
    // The rows name calls by their occurrence since the process started, so every run
    // must make the same calls before the write path: without address-space
    // randomisation (setarch -R), since the sanitizer build reads its own memory map
    // at start, in more reads and opens when the map comes out longer.
    Outcome run(const std::vector<std::string>& strace_options) const {
        // LeakSanitizer, in the sanitizer build, cannot run under a tracer.
        std::vector<std::string> args = {"-qq", "-E", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
        args.insert(args.end(), strace_options.begin(), strace_options.end());
        args.insert(args.end(), {"--", find_program("setarch"), machine_, "-R", MAPMENDER_PATH, "--overwrite",
                                 "-o", out_, in_});
        return run_program(find_program("strace"), args, dir_.path());
    }

    // The trace of a run with these injections, cut to the write path.
    WritePath trace(const std::vector<std::string>& injections) const {
        TempDir where;
        std::vector<std::string> options = {"-o", where / "trace"};
        options.insert(options.end(), injections.begin(), injections.end());
        const Outcome o = run(options);
        EXPECT_EQ(o.status, 0) << o.out;
        const Bytes bytes = read_file(where / "trace");
        std::istringstream text(std::string(bytes.begin(), bytes.end()));
        std::map<std::string, int> seen;
        WritePath path;
        bool on_path = false;
        size_t index = 0;
        for (std::string line; std::getline(text, line); ++index) {
            const size_t paren = line.find('(');
            if (paren == std::string::npos || line.starts_with("---") || line.starts_with("+++")) continue;
            const std::string name = line.substr(0, paren);
            const int occurrence = ++seen[name];
            if (name == "openat" && line.find("O_TMPFILE") != std::string::npos)
                path.tmpfile_open = path.new_file_open = occurrence;
            if (name == "openat" && line.find("O_EXCL") != std::string::npos && path.new_file_open == 0)
                path.new_file_open = occurrence;
            // The write path: from where the signals are held to where they are let go.
            if (line.starts_with("rt_sigprocmask(SIG_BLOCK, ~[")) {
                on_path = true;
                continue;
            }
            if (line.starts_with("rt_sigprocmask(SIG_SETMASK,") || name == "exit_group") on_path = false;
            if (!on_path || name == "getpid" || name == "brk" || name.find("map") != std::string::npos)
                continue;
            path.calls.push_back({name, occurrence, index});
            const bool named_file = name == "openat" && line.find("O_EXCL") != std::string::npos;
            if (name == "linkat" || named_file) path.first_name = std::min(path.first_name, index);
            if (name == "renameat") path.rename = index;
            if (name == "write") path.first_write = std::min(path.first_write, index);
            if (name == "fsync") path.last_flush = index;
        }
        EXPECT_GT(path.calls.size(), 10u);
        return path;
    }

    // The output afterwards: "older" or "new" with the older metadata, or what is wrong.
    // With owner_kept false, the new output may be the process's own, in the older
    // one's group: where the process may not give a file away.
    std::string state(bool owner_kept = true) const {
        const Bytes now = read_file(out_);
        const std::string bytes = now == expected_          ? "new"
                                  : now == Bytes(777, 0x99) ? "older"
                                                            : "other bytes";
        Metadata m = metadata_of(out_);
        const std::string group = metadata_.owner.substr(metadata_.owner.find(':'));
        if (!owner_kept && m.owner.ends_with(group)) m.owner = metadata_.owner;
        if (!(m == metadata_)) {
            std::ostringstream os;
            os << bytes << " with other metadata:\n" << m;
            return os.str();
        }
        return bytes;
    }

    // Files beside the output that were not there before.
    std::set<std::string> litter() const {
        std::set<std::string> names = files_in(dir_.path());
        names.erase("in.d88");
        names.erase("out.d88");
        return names;
    }

    const std::string& out() const { return out_; }

  private:
    TempDir dir_;
    std::string in_, out_, machine_;
    bool as_root_;
    Bytes expected_;
    Metadata metadata_;
};

// The two ways of making the new file.
struct NewFileCase {
    const char* name;
    bool unnamed;
};

class Durability : public testing::TestWithParam<NewFileCase> {
  protected:
    void SetUp() override {
        if (kWindows) GTEST_SKIP() << kOnlyPosix << "strace, signals, ACLs or attributes of this kind";
        for (const char* tool : {"strace", "setarch", "setfacl", "getfacl", "setfattr", "getfattr"})
            if (find_program(tool).empty())
                D88_MISSING(std::string(tool) +
                            " is not installed (Debian packages strace, util-linux, acl, attr)");
        if (GetParam().unnamed && kGenericPosix)
            GTEST_SKIP() << kGenericPosixHas << "no unnamed files (Linux's O_TMPFILE)";
    }

    std::string inject(const Call& call, const std::string& what) const {
        return "inject=" + call.name + ":" + what + ":when=" + std::to_string(call.occurrence);
    }

    // The write path of this row's kind, and the strace options that take the run
    // along it. On Linux a new file is made under a temporary name when the unnamed
    // one is refused; strace injects one error per call name, so on that path the opens
    // are not failed again.
    WritePath write_path(const Scene& scene, std::vector<std::string>& options) const {
        WritePath path = scene.trace({});
        if (GetParam().unnamed || kGenericPosix) return path;
        EXPECT_GT(path.tmpfile_open, 0);
        options = {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(path.tmpfile_open)};
        path = scene.trace(options);
        std::erase_if(path.calls, [](const Call& call) { return call.name == "openat"; });
        return path;
    }

    // strace's options for a run with this injection, on this row's path.
    std::vector<std::string> options_for(const std::string& injection,
                                         const std::vector<std::string>& path_options) const {
        std::vector<std::string> options = {"-o", "/dev/null", "-e", injection};
        options.insert(options.end(), path_options.begin(), path_options.end());
        return options;
    }
};

std::ostream& operator<<(std::ostream& os, const NewFileCase& c) { return os << c.name; }

const NewFileCase kNewFiles[] = {{"Unnamed", true}, {"Named", false}};

// The errors each call is made to return: EIO for all, and those that a full disk,
// a quota or a refused permission give where the call can meet them.
std::vector<std::string> errors_for(const std::string& call) {
    static const std::map<std::string, std::vector<std::string>> more = {
        {"openat", {"ENOSPC", "EDQUOT", "EPERM"}},
        {"write", {"ENOSPC", "EDQUOT"}},
        {"fsync", {"ENOSPC", "EDQUOT"}},
        {"fsetxattr", {"ENOSPC", "EDQUOT", "EPERM"}},
        {"fchown", {"EPERM"}},
        {"fchmod", {"EPERM"}},
        {"linkat", {"ENOSPC", "EDQUOT", "EPERM"}},
        {"renameat", {"ENOSPC", "EDQUOT", "EPERM"}},
    };
    std::vector<std::string> errors = {"EIO"};
    if (auto it = more.find(call); it != more.end())
        errors.insert(errors.end(), it->second.begin(), it->second.end());
    return errors;
}

// Each call fails in turn. The run exits 1 with the writer's chain and leaves the
// older output as it was, or the complete new one once it has been renamed into
// place, never anything in between, and nothing beside it. A process that may not
// set the owner keeps its own; a failure after the last flush loses nothing.
TEST_P(Durability, EveryFailingCallFailsTheRunAndKeepsTheOutput) {
    Scene scene;
    std::vector<std::string> path_options;
    const WritePath path = write_path(scene, path_options);
    for (const Call& call : path.calls) {
        for (const std::string& error : errors_for(call.name)) {
            SCOPED_TRACE(inject(call, "error=" + error));
            scene.reset();
            const Outcome o = scene.run(options_for(inject(call, "error=" + error), path_options));
            const bool owner_refused = call.name == "fchown" && error == "EPERM";
            const bool tolerated = owner_refused || call.index > path.last_flush;
            // A close is of a folder walked through before the bytes are written, and of
            // the new file after.
            const bool write_error = call.name == "write" || call.name == "fsync" ||
                                     (call.name == "close" && call.index > path.first_write);
            // The folder's flush fails after the rename: the file is written, and the run
            // says that a power cut may still undo it.
            const bool folder = call.name == "fsync" && call.index > path.rename;
            Lines chain =
                folder ? Lines{"folder flush error '" + scene.out() + "'",
                               "ERROR: '" + scene.out() + "' is written, but a power cut may still undo it"}
                       : Lines{std::string(write_error ? "write" : "open") + " error '" + scene.out() + "'",
                               "ERROR: write disk image '" + scene.out() + "'"};
            // The folder refuses the new file (a full disk, a quota, a permission): it is
            // named first.
            if (call.name == "openat" && call.occurrence == path.new_file_open && error != "EIO")
                chain.insert(chain.begin(),
                             "folder write error '" + scene.out().substr(0, scene.out().rfind('/')) + "'");
            EXPECT_EQ(o.status, tolerated ? 0 : 1);
            EXPECT_EQ(lines(o.out), tolerated ? Lines{"completed!"} : chain);
            EXPECT_EQ(scene.state(!owner_refused), tolerated || call.index > path.rename ? "new" : "older");
            EXPECT_EQ(scene.litter(), std::set<std::string>{});
        }
    }
}

// The run is killed at each call. The output is the older one or the complete new
// one; a temporary name is left only by a kill between the call that names the new
// file and its rename.
TEST_P(Durability, AKillAtAnyCallLeavesTheOlderOutputOrTheNewOne) {
    Scene scene;
    std::vector<std::string> path_options;
    const WritePath path = write_path(scene, path_options);
    for (const Call& call : path.calls) {
        SCOPED_TRACE(inject(call, "signal=SIGKILL"));
        scene.reset();
        const Outcome o = scene.run(options_for(inject(call, "signal=SIGKILL"), path_options));
        EXPECT_EQ(o.status, 128 + kSigKill);
        const std::string state = scene.state();
        EXPECT_TRUE(state == "older" || state == "new") << state;
        if (call.index < path.first_name || call.index > path.rename) {
            EXPECT_EQ(scene.litter(), std::set<std::string>{});
        }
    }
}

// A signal that ends the process arrives at each call. The tool holds it back until
// the write returns, so the new output is complete, then it ends the process;
// nothing is left beside the output.
TEST_P(Durability, ASignalAtAnyCallEndsTheRunOnlyAfterTheWrite) {
    Scene scene;
    std::vector<std::string> path_options;
    const WritePath path = write_path(scene, path_options);
    for (const Call& call : path.calls) {
        for (const auto& [signal, name] :
             {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {kSigHup, "SIGHUP"}}) {
            SCOPED_TRACE(inject(call, std::string("signal=") + name));
            scene.reset();
            const Outcome o =
                scene.run(options_for(inject(call, std::string("signal=") + name), path_options));
            EXPECT_EQ(o.status, 128 + signal);
            EXPECT_EQ(scene.state(), "new");
            EXPECT_EQ(scene.litter(), std::set<std::string>{});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NewFile, Durability, testing::ValuesIn(kNewFiles), RowName());

// The ACL and the user. extended attributes of a replaced file are carried over, by
// the unnamed file and by the named one alike.
TEST(DurabilityMetadata, AReplacedFileKeepsItsAclAndUserAttributes) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "ACLs or attributes of this kind";
    if (kGenericPosix)
        GTEST_SKIP() << kGenericPosixHas << "no ACLs or extended attributes (Linux's xattr calls)";
    for (const char* tool : {"strace", "setarch", "setfacl", "getfacl", "setfattr", "getfattr"})
        if (find_program(tool).empty())
            D88_MISSING(std::string(tool) +
                        " is not installed (Debian packages strace, util-linux, acl, attr)");
    Scene scene;
    const Metadata before = metadata_of(scene.out());
    EXPECT_NE(before.acl.find("user:nobody:r--"), std::string::npos) << before;
    EXPECT_EQ(before.attributes, "user.origin=\"older\"\n\n");
    const std::string no_tmpfile =
        "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(scene.trace({}).tmpfile_open);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-o", "/dev/null"},
          std::vector<std::string>{"-o", "/dev/null", "-e", no_tmpfile}}) {
        scene.reset();
        const Outcome o = scene.run(options);
        EXPECT_EQ(lines(o.out), Lines{"completed!"});
        EXPECT_EQ(scene.state(), "new");
    }
}

// A set-user-ID or set-group-ID bit goes with the owner or the group that keeps it:
// where the process may not give the new file the old one's owner or group, the bit
// is dropped, as the kernel drops it when a file changes hands, rather than granted
// to the process's own user or group.
TEST(DurabilityMetadata, SetIdBitsAreDroppedWithTheOwnerOrGroupThatCannotBeKept) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "set-user-ID and set-group-ID bits";
    if (find_program("strace").empty()) D88_MISSING("strace is not installed (Debian package strace)");
    if (!as_root()) D88_MISSING("giving a file to the user nobody needs root");
    struct Case {
        const char* name;
        const char* mode;       // of the older output, owned by nobody:nogroup
        const char* injection;  // strace's, on the two fchown calls
        const char* after;      // mode, owner and group of the new output
    };
    const Case cases[] = {
        {"BothKept", "6664", nullptr, "6664 nobody:nogroup"},
        {"OwnerRefused", "6664", "inject=fchown:error=EPERM:when=1", "2664 root:nogroup"},
        {"OwnerAndGroupRefused", "2664", "inject=fchown:error=EPERM", "664 root:root"},
        {"NoBitsToDrop", "664", "inject=fchown:error=EPERM", "664 root:root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "in.d88", player_disk("A").bytes());
        write_file(dir / "out.d88", Bytes(777, 0x99));
        output_of("chown", {"nobody:nogroup", dir / "out.d88"});
        output_of("chmod", {c.mode, dir / "out.d88"});
        std::vector<std::string> args = {"-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
        if (c.injection) args.insert(args.end(), {"-e", c.injection});
        args.insert(args.end(), {"--", MAPMENDER_PATH, "--overwrite", "-o", dir / "out.d88", dir / "in.d88"});
        const Outcome o = run_program(find_program("strace"), args, dir.path());
        EXPECT_EQ(lines(o.out), Lines{"completed!"});
        EXPECT_EQ(output_of("stat", {"-c", "%a %U:%G", dir / "out.d88"}), std::string(c.after) + "\n");
    }
}

// mapmender run as nobody, in a folder of nobody's own that holds in.d88.
struct NobodysRun : AsNobody {
    NobodysRun() : AsNobody(MAPMENDER_PATH) { write_file(work() / "in.d88", player_disk("A").bytes()); }
};

// A user without privilege keeps the set-user-ID and set-group-ID bits of a file of
// its own: the kernel clears them when such a process writes, so the mode is set
// after the last write. Where the file's group is one the user is not in, the new
// file has the user's group: set-group-ID goes with the old group, and set-user-ID
// stays with the owner, who is kept.
TEST(DurabilityMetadata, SetIdBitsSurviveForAUserWithoutPrivilege) {
    D88_NEEDS_NOBODY();
    struct Case {
        const char* mode;   // of the older output, owned by nobody
        const char* group;  // its group
        const char* after;  // mode, owner and group of the new output
    };
    const Case cases[] = {
        {"4755", "nogroup", "4755 nobody:nogroup"}, {"2775", "nogroup", "2775 nobody:nogroup"},
        {"6770", "nogroup", "6770 nobody:nogroup"}, {"755", "nogroup", "755 nobody:nogroup"},
        {"4755", "root", "4755 nobody:nogroup"},  // a group that nobody is not in
        {"6755", "root", "4755 nobody:nogroup"},    {"2755", "root", "755 nobody:nogroup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " nobody:" + c.group);
        NobodysRun nobody;
        const std::string out = nobody.work() / "out.d88";
        write_file(out, Bytes(777, 0x99));
        output_of("chown", {std::string("nobody:") + c.group, out});
        output_of("chmod", {c.mode, out});
        const Outcome o = nobody.run({"--overwrite", "-o", "out.d88", "in.d88"});
        EXPECT_EQ(lines(o.out), Lines{"completed!"});
        EXPECT_EQ(output_of("stat", {"-c", "%a %U:%G", out}), std::string(c.after) + "\n");
        EXPECT_EQ(read_file(out), player_disk("A", kPatched).bytes());
    }
}

// A run that asked no question, since there was no output, replaces nothing: a file
// that appears at the output's name while the new one is written is left as it is,
// and the run says so. Two runs without --overwrite cannot undo each other. strace
// holds the run at the flush of the new file, on both ways of making it, while the
// other file is written; it traces as root, the run is nobody's.
TEST_P(Durability, AFileThatAppearsWithoutTheQuestionIsNotReplaced) {
    D88_NEEDS_NOBODY();
    NobodysRun nobody;
    std::vector<std::string> strace = {"-qq", "-o", nobody.work() / "trace", "-E",
                                       "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
    std::vector<std::string> command = nobody.command({"-o", "out.d88", "in.d88"});
    command.insert(command.begin(), "--");
    if (!GetParam().unnamed && !kGenericPosix) {
        const int tmpfile = unnamed_file_open({command.begin() + 1, command.end()}, nobody.work().path());
        ASSERT_GT(tmpfile, 0);
        strace.insert(strace.end(), {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(tmpfile)});
        fs::remove(nobody.work() / "out.d88");
    }
    fs::remove(nobody.work() / "trace");
    strace.insert(strace.end(), {"-e", "inject=fsync:delay_enter=3000000:when=1"});
    strace.insert(strace.end(), command.begin(), command.end());
    Outcome o;
    std::thread run([&] { o = run_program(find_program("strace"), strace, nobody.work().path()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    write_file(nobody.work() / "out.d88", Bytes(333, 0x33));  // another run's output, say
    run.join();
    EXPECT_EQ(lines(o.out), (Lines{"already exists 'out.d88'", "ERROR: write disk image 'out.d88'"}));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(read_file(nobody.work() / "out.d88"), Bytes(333, 0x33));
    std::set<std::string> left = files_in(nobody.work().path());
    left.erase("trace");
    EXPECT_EQ(left, (std::set<std::string>{"in.d88", "out.d88"}));
}

// Where the file system has neither the rename that never replaces nor hard links
// (FAT, some network file systems), a new output still gets its name: the name is
// found free, then taken. strace refuses the unnamed file, renameat2 and linkat.
TEST(DurabilityNames, ANewOutputOnAFileSystemWithoutLinks) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "hard links to do without";
    if (find_program("strace").empty()) D88_MISSING("strace is not installed (Debian package strace)");
    TempDir dir;
    write_file(dir / "in.d88", player_disk("A").bytes());
    std::vector<std::string> args = {"-qq",
                                     "-o",
                                     "/dev/null",
                                     "-E",
                                     "ASAN_OPTIONS=detect_leaks=0",
                                     "-e",
                                     "inject=renameat2:error=EINVAL",
                                     "-e",
                                     "inject=linkat:error=EPERM"};
    const std::vector<std::string> command = {MAPMENDER_PATH, "-o", "new.d88", "in.d88"};
    if (!kGenericPosix) {
        const int tmpfile = unnamed_file_open(command, dir.path());
        fs::remove(dir / "new.d88");
        args.insert(args.end(), {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(tmpfile)});
    }
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    const Outcome o = run_program(find_program("strace"), args, dir.path());
    EXPECT_EQ(lines(o.out), Lines{"completed!"});
    EXPECT_EQ(read_file(dir / "new.d88"), player_disk("A", kPatched).bytes());
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"in.d88", "new.d88"}));
}

// Signals at moments spread over a whole run on a large image: the run either ends
// before it writes, or writes the whole output; nothing is left. On both ways of
// making the new file: a named one leaves a part of itself behind wherever a signal
// is not held, an unnamed one never does. Where the unnamed file is refused, strace
// refuses it, running as a detached tracer (-D), so that the signals reach mapmender.
class DurabilitySweep : public testing::TestWithParam<NewFileCase> {};

TEST_P(DurabilitySweep, SignalsAcrossARunLeaveNoLitter) {
    if (kWindows) GTEST_SKIP() << kOnlyPosix << "signals to send";
    if (GetParam().unnamed && kGenericPosix)
        GTEST_SKIP() << kGenericPosixHas << "no unnamed files (Linux's O_TMPFILE)";
    const bool refuse_unnamed = !GetParam().unnamed && !kGenericPosix;
    if (refuse_unnamed && (find_program("strace").empty() || find_program("setarch").empty()))
        D88_MISSING("strace or setarch is not installed (Debian packages strace, util-linux)");
    TempDir dir;
    const std::string in = dir / "in.d88", out = dir / "out.d88", older = dir / "older.d88";
    ASSERT_EQ(run_program(MAPMENDER_MAKE_SAMPLE_PATH, {in, "10", "5"}, dir.path()).status, 0);
    write_file(older, Bytes(777, 0x99));
    const std::vector<std::string> args = {"-i", "5", "--overwrite", "-o", out, in};

    // The program to run: mapmender, or strace running it with its unnamed file refused.
    std::string program = MAPMENDER_PATH;
    std::vector<std::string> command = args;
    if (refuse_unnamed) {
        std::string machine = output_of("uname", {"-m"});
        machine.erase(machine.find_last_not_of('\n') + 1);
        std::vector<std::string> traced = {"--", find_program("setarch"), machine, "-R", MAPMENDER_PATH};
        traced.insert(traced.end(), args.begin(), args.end());
        // The occurrence of openat that makes the unnamed file, from a run traced first.
        fs::copy_file(older, out, fs::copy_options::overwrite_existing);
        const int tmpfile = unnamed_file_open({traced.begin() + 1, traced.end()}, dir.path());
        ASSERT_GT(tmpfile, 0);
        program = find_program("strace");
        command = {"-D", "-qq",
                   "-o", "/dev/null",
                   "-E", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                   "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(tmpfile)};
        command.insert(command.end(), traced.begin(), traced.end());
    }

    // The new output's bytes, and the time a whole run takes.
    fs::copy_file(older, out, fs::copy_options::overwrite_existing);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_program(program, command, dir.path()).status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Bytes expected = read_file(out);
    ASSERT_NE(expected, Bytes(777, 0x99));
    for (int signal : {SIGINT, SIGTERM, kSigHup}) {
        for (int step = 0; step <= 15; ++step) {
            SCOPED_TRACE("signal " + std::to_string(signal) + " at step " + std::to_string(step));
            fs::copy_file(older, out, fs::copy_options::overwrite_existing);
            Input input;
            input.signal = signal;
            input.signal_after = seconds * step / 12;
            const Outcome o = run_program(program, command, dir.path(), input);
            EXPECT_TRUE(o.status == 0 || o.status == 128 + signal) << o.status << o.err;
            const Bytes now = read_file(out);
            EXPECT_TRUE(now == expected || now == Bytes(777, 0x99)) << "a partial output of " << now.size();
            EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"in.d88", "out.d88", "older.d88"}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NewFile, DurabilitySweep, testing::ValuesIn(kNewFiles), RowName());

}  // namespace
