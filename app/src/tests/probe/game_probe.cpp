// A stand-in for the game in the launcher's tests: writes what it was given into "probe.txt" in its working
// folder, one fact per line, then ends as "probe-end" in that folder says: "exit N", "signal N", "wait" (until
// SIGTERM) or, when the file is absent, exit 0. Built without sanitizers, so that their run-time does not add
// descriptors or signal handlers of its own to what is recorded.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    FILE* out = std::fopen("probe.txt.tmp", "we");
    if (!out) return 90;
    for (int i = 1; i < argc; ++i) std::fprintf(out, "arg %s\n", argv[i]);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) std::fprintf(out, "cwd %s\n", cwd);

    // Descriptors open now, besides the ones this program opened itself.
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != dirfd(fds) && fd != fileno(out)) std::fprintf(out, "fd %d\n", fd);
        }
        closedir(fds);
    }
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, nullptr, &blocked);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) != 0) continue;
        if (action.sa_handler != SIG_DFL) std::fprintf(out, "handled %d\n", signal);
        if (sigismember(&blocked, signal) == 1) std::fprintf(out, "blocked %d\n", signal);
    }
    std::fprintf(out, "pid %d\n", static_cast<int>(getpid()));
    std::fprintf(out, "session-leader %d\n", getsid(0) == getpid() ? 1 : 0);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    std::fprintf(out, "nofile %llu\n", static_cast<unsigned long long>(limit.rlim_cur));
    for (char** entry = environ; *entry; ++entry) std::fprintf(out, "env %s\n", *entry);
    std::fclose(out);
    std::rename("probe.txt.tmp", "probe.txt");

    char how[64] = {};
    if (FILE* end = std::fopen("probe-end", "re")) {
        if (!std::fgets(how, sizeof how, end)) how[0] = '\0';
        std::fclose(end);
    }
    int number = 0;
    if (std::sscanf(how, "exit %d", &number) == 1) return number;
    if (std::sscanf(how, "signal %d", &number) == 1) {
        raise(number);
        return 91;
    }
    if (std::strncmp(how, "wait", 4) == 0) {
        for (;;) pause();
    }
    return 0;
}
