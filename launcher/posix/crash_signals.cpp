#include "crash_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace korvel::launcher {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// A stack overflow leaves no stack for the handler; it runs on this one.
alignas(16) char g_alternateStack[64 * 1024];

// Only async-signal-safe calls from here on: the process may be in any state.
void onCrashSignal(int signal, siginfo_t *, void *)
{
    const int savedErrno = errno;
    char number[12];
    char *end = number + sizeof number;
    *--end = '\0';
    int rest = signal;
    do {
        *--end = char('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);

    char program[] = "korvel_studio";
    char flag[sizeof kReportCrashFlag];
    for (size_t i = 0; i < sizeof flag; ++i)
        flag[i] = kReportCrashFlag[i];
    char *const arguments[] = {program, flag, end, nullptr};

    // _Fork, unlike fork, runs no atfork handlers and is safe here.
    const pid_t reporter = ::_Fork();
    if (reporter == 0) {
        ::execve("/proc/self/exe", arguments, environ);
        ::_exit(127);
    }
    if (reporter > 0) {
        int status = 0;
        while (::waitpid(reporter, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // SA_RESETHAND restored the default action; the signal stays blocked until we return.
    errno = savedErrno;
    ::raise(signal);
}

} // namespace

void installCrashSignals()
{
    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_sigaction = onCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace korvel::launcher
