// Runs a program and reports its peak resident memory:
//   peak_memory REPORT PROGRAM [ARG...]
// runs PROGRAM with the arguments, standard streams and folder it is given itself, waits for it,
// writes PROGRAM's peak resident memory in KiB to the file REPORT, and exits as PROGRAM did (127
// when it could not be run, 128+N when signal N ended it).
//
// A process's peak counts the memory it had before it ran a program: a child starts with its
// parent's pages. A test that starts the program from its own, grown process measures its own
// size too; this small program, freshly started, is the program's parent instead.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_memory REPORT PROGRAM [ARG...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage use {};
    while (wait4(pid, &status, 0, &use) < 0)
        if (errno != EINTR) return 127;
    std::FILE* report = std::fopen(argv[1], "w");
    if (!report || std::fprintf(report, "%ld\n", use.ru_maxrss) < 0 || std::fclose(report) != 0) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
