#pragma once

namespace korvel::launcher {

// The flag with which a crashed launcher starts itself again to show the crash box.
inline constexpr char kReportCrashFlag[] = "--report-crash";

// Catches SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL for the rest of the run. The handler
// only starts a fresh copy of this program in report mode and waits for it: a box cannot
// be shown safely from inside a signal handler. Then the signal takes its default course.
void installCrashSignals();

} // namespace korvel::launcher
