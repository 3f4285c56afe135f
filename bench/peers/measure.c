/* Runs a command and writes what it cost: exit status, wall seconds, user
 * and system CPU seconds, peak RSS in KB and whether the time limit stopped
 * it (1) or not (0), on one line to the file named first. A command still
 * running after LIMIT seconds is killed by its process id, and measured as
 * far as it went.
 *
 *     measure RESULT-FILE LIMIT COMMAND [ARGUMENTS...]
 *
 * Why not measure from the benchmark's Python process itself: the kernel
 * carries a process's peak RSS across exec, so a child forked from a 17 MB
 * interpreter reports at least 17 MB whatever it runs. This launcher is
 * small; its child starts from its few hundred KB, so the peak that wait4
 * reports is the command's own.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t child = 0;
static volatile sig_atomic_t stopped = 0;

static void stop(int sig)
{
    (void)sig;
    stopped = 1;
    if (child > 0) kill(child, SIGKILL);
}

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc < 4 || atoi(argv[2]) <= 0) {
        fprintf(stderr, "usage: measure RESULT-FILE LIMIT COMMAND [ARGUMENTS...]\n");
        return 125;
    }
    struct sigaction action = {0};
    action.sa_handler = stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, NULL);
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("measure: fork");
        return 125;
    }
    if (pid == 0) {
        execv(argv[3], argv + 3);
        perror("measure: exec");
        _exit(127);
    }
    child = pid;
    alarm((unsigned)atoi(argv[2]));
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("measure: wait4");
            return 125;
        }
    }
    const double wall = now() - start;
    alarm(0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) {
        perror("measure: result file");
        return 125;
    }
    fprintf(out, "%d %.6f %.6f %.6f %ld %d\n", code, wall, seconds(usage.ru_utime), seconds(usage.ru_stime),
            usage.ru_maxrss, (int)stopped);
    fclose(out);
    return 0;
}
