/* Runs a command and writes what it cost: exit status, wall seconds, user
 * and system CPU seconds, peak RSS in KB and whether the time limit stopped
 * it (1) or not (0), on one line to the file named first. A command still
 * running after LIMIT seconds is killed by its process id, and measured as
 * far as it went.
 *
 *     measure [--resolv FILE] [--cpus LIST] RESULT-FILE LIMIT COMMAND [ARGUMENTS...]
 *
 * With --cpus the command runs on those CPUs alone ("0,1", "0-3,8"), as
 * under taskset -c LIST: the launcher sets its own affinity before the
 * fork, so the command inherits it and a list the kernel refuses stops the
 * launcher itself rather than showing up as the command's exit status. The
 * launcher only waits, so sharing the command's CPUs costs it nothing.
 *
 * With --resolv the command runs in a mount namespace of its own where FILE
 * is bind-mounted over /etc/resolv.conf, so it asks the name server FILE
 * names and nothing else on the machine sees the change. As root that is a
 * new mount namespace; otherwise a user namespace as well, its root mapped
 * to the caller. The namespace is entered in the child, before exec, so no
 * helper process (unshare, a shell, mount) adds to what is measured.
 *
 * Why not measure from the benchmark's Python process itself: the kernel
 * carries a process's peak RSS across exec, so a child forked from a 17 MB
 * interpreter reports at least 17 MB whatever it runs. This launcher is
 * small; its child starts from its few hundred KB, so the peak that wait4
 * reports is the command's own.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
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

static int write_file(const char* name, const char* text)
{
    const int fd = open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n == (ssize_t)strlen(text) ? 0 : -1;
}

/* Runs in the child: a private mount namespace in which FILE is the
 * resolver's configuration. Returns 0, or -1 with errno set. */
static int private_resolver(const char* file)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return -1;
        char map[64];
        snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
        if (write_file("/proc/self/uid_map", map) != 0) return -1;
        if (write_file("/proc/self/setgroups", "deny") != 0) return -1;
        snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
        if (write_file("/proc/self/gid_map", map) != 0) return -1;
    } else if (unshare(CLONE_NEWNS) != 0) {
        return -1;
    }
    /* Private first: a bind mount in a namespace whose root still shares
     * its propagation would appear in the machine's own namespace too. */
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) return -1;
    return mount(file, "/etc/resolv.conf", NULL, MS_BIND, NULL);
}

/* Reads a CPU list ("0,1", "0-3,8") into set. Returns 0, or -1 when the
 * list is not one. */
static int cpu_list(const char* text, cpu_set_t* set)
{
    CPU_ZERO(set);
    const char* p = text;
    for (;;) {
        char* end;
        const long first = strtol(p, &end, 10);
        if (end == p || first < 0) return -1;
        long last = first;
        p = end;
        if (*p == '-') {
            last = strtol(p + 1, &end, 10);
            if (end == p + 1 || last < first) return -1;
            p = end;
        }
        if (last >= CPU_SETSIZE) return -1;
        for (long cpu = first; cpu <= last; ++cpu) CPU_SET((int)cpu, set);
        if (*p == '\0') return 0;
        if (*p++ != ',') return -1;
    }
}

int main(int argc, char** argv)
{
    const char* resolv = NULL;
    const char* cpus = NULL;
    while (argc > 2 && (strcmp(argv[1], "--resolv") == 0 || strcmp(argv[1], "--cpus") == 0)) {
        if (strcmp(argv[1], "--resolv") == 0)
            resolv = argv[2];
        else
            cpus = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 4 || atoi(argv[2]) <= 0) {
        fprintf(stderr, "usage: measure [--resolv FILE] [--cpus LIST] RESULT-FILE LIMIT COMMAND [ARGUMENTS...]\n");
        return 125;
    }
    if (cpus != NULL) {
        cpu_set_t set;
        if (cpu_list(cpus, &set) != 0) {
            fprintf(stderr, "measure: not a CPU list: %s\n", cpus);
            return 125;
        }
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            perror("measure: sched_setaffinity");
            return 125;
        }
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
        if (resolv != NULL && private_resolver(resolv) != 0) {
            perror("measure: a private /etc/resolv.conf");
            _exit(126);
        }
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
