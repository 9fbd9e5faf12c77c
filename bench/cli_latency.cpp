// How long sorvisp takes for its quick verbs, and how much memory its runs
// need, each as a fresh process as a user starts it.
//
// Usage: cli_latency SORVISP SAMPLES_DIR [REPEATS]
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What one process cost. A run that could not be started or waited for keeps these defaults, so it
// counts as failed.
struct Sample {
    bool ok = false;
    double ms = 0;
    double cpuS = 0;  // user and system
    // Linux reports this peak in kilobytes.
    long maxRssKb = 0;
};

// One run of the program, its output dropped.
Sample RunOnce(const std::vector<std::string>& args) {
    // execv wants a null-terminated array of pointers. These point into `args`, which outlives the
    // call.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Nothing of ours may be left in a buffer the child would inherit.
    std::fflush(stdout);
    // Taken before fork, so creating the process is part of the time.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        // The child leaves through _exit, which skips the exit handlers and stdio buffers copied
        // from the parent. Codes 126 and 127 follow the shell's habit, and either makes the sample
        // fail.
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Sample s;
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage would add up all children so far.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return s;
    s.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    s.maxRssKb = usage.ru_maxrss;
    // 1 s and 250,000 µs become 1.25.
    const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    s.cpuS = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return s;
}

struct Summary {
    bool ok = true;
    double medianMs = 0;
    double minMs = 0;
    long maxRssKb = 0;
};

// Needs at least one repeat, since the median and the minimum are read from the list. One failed
// run fails the summary, though its time still counts.
Summary Repeat(const std::vector<std::string>& args, int repeats) {
    std::vector<double> times;
    Summary sum;
    for (int i = 0; i < repeats; ++i) {
        const Sample s = RunOnce(args);
        sum.ok = sum.ok && s.ok;
        times.push_back(s.ms);
        sum.maxRssKb = std::max(sum.maxRssKb, s.maxRssKb);
    }
    std::sort(times.begin(), times.end());
    // The middle one of an odd count: of 21 times, index 10. An even count takes the upper of the
    // two middle ones.
    sum.medianMs = times[times.size() / 2];
    sum.minMs = times.front();
    return sum;
}

// Whole kilobytes, rounded down: 600,000 bytes give 585. A file that cannot be read gives -1.
long FileKb(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size / 1024) : -1;
}

// Lines of a file: a trace holds one per transaction.
uint64_t LineCount(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    // A trace that cannot be opened counts as 0 lines.
    if (f == nullptr) return 0;
    uint64_t lines = 0;
    for (int c; (c = std::fgetc(f)) != EOF;)
        lines += c == '\n';
    std::fclose(f);
    return lines;
}

double LoadAverage() {
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        // The first number is the one-minute average; -1 stands for unreadable.
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

struct Range {
    // The ends start crossed, so the first value added becomes both.
    double lo = 1e300, hi = -1e300;
    void Add(double v) { lo = std::min(lo, v), hi = std::max(hi, v); }
};

// The CPU a whole `sorvisp update` process spends per AUX transaction, start
// and exit included (gross), and what one more transaction costs (marginal:
// a large F/W image against the sample's, run for run).
int WholeProcessCpu(const std::string& exe, const std::string& samples, int repeats) {
    const std::string big = samples + "-large";
    if (!RunOnce({exe, "sample", "--out", big, "--fw-size", "1000000", "--force"}).ok) return 1;
    const auto update = [&](const std::string& dir, const std::vector<std::string>& extra) {
        std::vector<std::string> args{exe,           "update",
                                      "--config",    dir + "/Config.ini",
                                      "--sim",       "mode=irom,clock=virtual",
                                      "--no-history"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunOnce(args);
    };
    uint64_t transactions[2] = {};
    const std::string dirs[2] = {samples, big};
    // One traced run for each image counts its transactions. The timed runs below leave the trace
    // out, so that writing it does not add to their CPU time.
    for (int i = 0; i < 2; ++i) {
        const std::string trace = dirs[i] + "/transactions.jsonl";
        // Removed first, so an old trace cannot be counted.
        std::remove(trace.c_str());
        if (!update(dirs[i], {"--trace", trace}).ok) return 1;
        transactions[i] = LineCount(trace);
        std::remove(trace.c_str());
    }
    Range gross, marginal, load;
    for (int r = 0; r < repeats; ++r) {
        load.Add(LoadAverage());
        // Both sizes run in each round, so a change in the machine's load tends to touch both
        // alike.
        const Sample small = update(samples, {});
        const Sample large = update(big, {});
        if (!small.ok || !large.ok) return 1;
        gross.Add(small.cpuS * 1e6 / static_cast<double>(transactions[0]));
        // The difference cancels the cost of starting and exiting. If 10,000 transactions take
        // 0.20 s and 20,000 take 0.26 s, gross is 20 µs but marginal only 6 µs.
        marginal.Add((large.cpuS - small.cpuS) * 1e6 /
                     static_cast<double>(transactions[1] - transactions[0]));
    }
    fmt::print("| whole process, gross | {:.2f}-{:.2f} | {} transactions |\n", gross.lo, gross.hi,
               transactions[0]);
    fmt::print("| whole process, marginal | {:.2f}-{:.2f} | {} more |\n", marginal.lo, marginal.hi,
               transactions[1] - transactions[0]);
    fmt::print("\n{} repeats of each, iROM on the virtual clock; load average {:.2f}-{:.2f}\n",
               repeats, load.lo, load.hi);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fmt::print(stderr, "usage: {} SORVISP SAMPLES_DIR [REPEATS]\n", argv[0]);
        return 2;
    }
    const std::string exe = argv[1];
    const std::string samples = argv[2];
    const std::string config = samples + "/Config.ini";
    // Text that is not a number becomes 0 in atoi and is raised to 1, which Repeat needs.
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;
    const std::string sim = "mode=app,clock=virtual";
    struct Verb {
        const char* name;
        std::vector<std::string> args;
    };
    const Verb verbs[] = {
        {"--help (the program alone)", {exe, "--help"}},
        {"scan", {exe, "scan", "--config", config, "--sim", sim}},
        {"info", {exe, "info", "--config", config, "--sim", sim}},
        {"check", {exe, "check", samples + "/SorvISP_driver.bin", samples + "/SorvISP_fw.bin"}},
        {"update, iROM (virtual clock)",
         {exe, "update", "--config", config, "--sim", "mode=irom,clock=virtual", "--no-history"}},
        {"update, App (virtual clock)",
         {exe, "update", "--config", config, "--sim", sim, "--no-history"}},
    };
    fmt::print("| command | median ms | fastest ms | peak RSS KB |\n|---|---|---|---|\n");
    int failures = 0;
    for (const Verb& v : verbs) {
        const bool update = std::string(v.name).starts_with("update");
        // Updates run 3 times whatever REPEATS says.
        const Summary s = Repeat(v.args, update ? 3 : repeats);
        // A failing command is marked in its row and the rest still run; the exit code reports it
        // at the end.
        if (!s.ok) ++failures;
        fmt::print("| {}{} | {:.1f} | {:.1f} | {} |\n", v.name, s.ok ? "" : " (FAILED)", s.medianMs,
                   s.minMs, s.maxRssKb);
    }
    fmt::print("\nF/W image: {} KB, ISP driver: {} KB\n",
               FileKb(std::string(argv[2]) + "/SorvISP_fw.bin"),
               FileKb(std::string(argv[2]) + "/SorvISP_driver.bin"));
    fmt::print("\n| CPU per transaction | µs, min-max | |\n|---|---|---|\n");
    // Adds 1 if any of its runs fails, in which case its rows are not printed.
    failures += WholeProcessCpu(exe, samples, 10);
    return failures == 0 ? 0 : 1;
}
