// Start-up benchmark: the wizard against its floor, a window of its size that shows what its
// first page shows and nothing else (zaz_first_page_floor), and against an empty Qt Widgets window
// of the same size, all built with the same Qt. Each program is started N times, the three in
// turn with the order rotated every round, and timed from fork to the moment the X server maps
// its top-level window (MapNotify on the root, seen through xcb). At that moment the process's
// CPU time is read from the scheduler; its peak resident memory comes from wait4() once the first
// paint has had time to finish and the process is killed.
//
//   zaz_bench_startup [--runs N] [--program PATH] [--floor PATH] [--empty PATH]
//
// Uses $DISPLAY, or starts its own Xvfb when none is set. Linux only.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
    double peakMiB = 0;
};

struct Options {
    int runs = 20;
    std::string program = ZAZ_BENCH_PROGRAM;
    std::string floor = ZAZ_BENCH_FLOOR;
    std::string empty = ZAZ_BENCH_EMPTY;
};

// CPU time of every thread of the process so far, in ms (nanosecond counters of the scheduler).
double processCpuMs(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    double ns = 0;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        double run = 0;
        if (in >> run)
            ns += run;
    }
    closedir(d);
    return ns / 1e6;
}

// Waits for the next top-level window to be mapped; false after the deadline.
bool waitForMap(xcb_connection_t *c, Clock::time_point deadline)
{
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        while (xcb_generic_event_t *ev = xcb_poll_for_event(c)) {
            const bool mapped = (ev->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t *>(ev)->override_redirect;
            std::free(ev);
            if (mapped)
                return true;
        }
        if (xcb_connection_has_error(c))
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, int(left));
    }
}

void drain(xcb_connection_t *c)
{
    xcb_flush(c);
    while (xcb_generic_event_t *ev = xcb_poll_for_event(c))
        std::free(ev);
}

std::optional<Sample> startOnce(xcb_connection_t *c, const std::string &path)
{
    drain(c);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        unsetenv("QT_QPA_PLATFORM");
        // Qt's start-up warnings would interleave with the table.
        if (FILE *null = std::freopen("/dev/null", "w", stderr))
            (void)null;
        execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const bool mapped = waitForMap(c, t0 + std::chrono::seconds(20));
    const auto t1 = Clock::now();
    Sample s;
    s.wallMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    s.cpuMs = processCpuMs(pid);
    // Let the first paint finish before the memory peak is taken.
    usleep(300 * 1000);
    kill(pid, SIGKILL);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    s.peakMiB = double(ru.ru_maxrss) / 1024.0;
    if (!mapped) {
        std::fprintf(stderr, "%s: no window within 20 s\n", path.c_str());
        return std::nullopt;
    }
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Starts Xvfb on the first free display number; returns its pid, or -1.
pid_t startXvfb()
{
    for (int n = 90; n < 130; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        struct stat st{};
        if (stat(lock.c_str(), &st) == 0)
            continue;
        const std::string display = ":" + std::to_string(n);
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        for (int i = 0; i < 100; ++i) {
            if (stat(socket.c_str(), &st) == 0) {
                setenv("DISPLAY", display.c_str(), 1);
                return pid;
            }
            usleep(50 * 1000);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return -1;
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--runs" && hasValue)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--program" && hasValue)
            o.program = argv[++i];
        else if (a == "--floor" && hasValue)
            o.floor = argv[++i];
        else if (a == "--empty" && hasValue)
            o.empty = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--program PATH] [--floor PATH] [--empty PATH]\n", argv[0]);
            std::exit(2);
        }
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = parse(argc, argv);
    pid_t xvfb = -1;
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        xvfb = startXvfb();
        if (xvfb < 0) {
            std::fprintf(stderr, "no DISPLAY and Xvfb could not be started\n");
            return 2;
        }
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot connect to display %s\n", std::getenv("DISPLAY"));
        return 2;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const std::string paths[] = {opt.program, opt.floor, opt.empty};
    std::vector<Sample> samples[3];
    int failures = 0;
    // One unmeasured start of each fills the page cache and the font cache.
    for (const std::string &path : paths)
        startOnce(c, path);
    for (int i = 0; i < opt.runs; ++i) {
        // Rotate which goes first, so that none always follows the same one.
        for (int k = 0; k < 3; ++k) {
            const int which = (i + k) % 3;
            const auto s = startOnce(c, paths[which]);
            if (!s) {
                ++failures;
                continue;
            }
            samples[which].push_back(*s);
        }
    }
    xcb_disconnect(c);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    for (const auto &v : samples)
        if (v.empty()) {
            std::fprintf(stderr, "no usable runs\n");
            return 1;
        }

    auto med = [](const std::vector<Sample> &v, double Sample::*field) {
        std::vector<double> x;
        for (const Sample &s : v)
            x.push_back(s.*field);
        return median(x);
    };
    struct Medians {
        double wall, cpu, peak;
    };
    Medians m[3];
    for (int k = 0; k < 3; ++k)
        m[k] = {med(samples[k], &Sample::wallMs), med(samples[k], &Sample::cpuMs), med(samples[k], &Sample::peakMiB)};
    const char *names[] = {"wizard", "first page", "empty window"};
    std::printf("start-up to window mapped, %zu + %zu + %zu runs (order rotated), medians:\n", samples[0].size(),
                samples[1].size(), samples[2].size());
    for (int k = 0; k < 3; ++k)
        std::printf("  %-14s wall %7.1f ms   cpu %7.1f ms   peak RSS %6.1f MiB\n", names[k], m[k].wall, m[k].cpu,
                    m[k].peak);
    std::printf("  wizard / first page    wall %5.2fx   cpu %5.2fx   memory %5.2fx   "
                "(goals: wall, cpu <= 1.05x, memory <= 1.10x)\n",
                m[0].wall / m[1].wall, m[0].cpu / m[1].cpu, m[0].peak / m[1].peak);
    std::printf("  wizard / empty window  wall %5.2fx   cpu %5.2fx   memory %5.2fx\n", m[0].wall / m[2].wall,
                m[0].cpu / m[2].cpu, m[0].peak / m[2].peak);
    if (failures)
        std::printf("  %d start(s) failed and were left out\n", failures);
    return 0;
}
