// Times whole runs of mapmender against cat copying the same image, in alternating
// pairs, and prints the medians, their ratio and the tool's peak resident memory:
//   whole_run ROUNDS MAPMENDER IMAGE INDEX FOLDER
// The tool runs as `mapmender -i INDEX --overwrite -o FOLDER/out.d88 IMAGE`, so that it
// replaces the output of the round before; cat runs as `cat IMAGE > FOLDER/copy.d88`,
// the redirection truncating the copy of the round before. Both start as processes of
// their own and both are timed from their start to their end, with nothing else
// between.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds;
    long max_rss_kib;
};

// Runs argv with standard output sent to out (truncated), or to /dev/null.
Run run(std::vector<std::string> args, const char* out) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out ? out : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "whole_run: cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "whole_run: %s failed\n", argv[0]);
        std::exit(1);
    }
    return {static_cast<double>(end.tv_sec - start.tv_sec) +
                static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9,
            usage.ru_maxrss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: whole_run ROUNDS MAPMENDER IMAGE INDEX FOLDER\n");
        return 1;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string tool = argv[2], image = argv[3], index = argv[4], folder = argv[5];
    const std::string out = folder + "/out.d88", copy = folder + "/copy.d88";
    std::vector<double> tool_times, cat_times;
    long rss = 0;
    run({"cat", image}, copy.c_str());  // the image into the page cache, and a first copy
    run({tool, "-i", index, "--overwrite", "-o", out, image}, nullptr);
    for (int i = 0; i < rounds; ++i) {
        const Run t = run({tool, "-i", index, "--overwrite", "-o", out, image}, nullptr);
        const Run c = run({"cat", image}, copy.c_str());
        tool_times.push_back(t.seconds);
        cat_times.push_back(c.seconds);
        rss = std::max(rss, t.max_rss_kib);
    }
    const double t = median(tool_times), c = median(cat_times);
    std::printf("%.2f %.2f %.2f %ld\n", t * 1000, c * 1000, t / c, rss);
    return 0;
}
