#include "engine/realtime_threads.h"

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QLoggingCategory>

#include <atomic>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvel::realtime {
namespace {

Q_LOGGING_CATEGORY(lcPriority, "korvel.engine")

// Above every desktop program, below the sound server's own threads; RealtimeKit grants at
// most 20 by default.
constexpr int kPriority = 10;
// The level RealtimeKit hands out as "high priority" when real-time is refused.
constexpr int kRaisedNice = -11;
// RealtimeKit only serves processes whose real-time threads are limited in CPU time (it
// accepts at most 200 ms). Past the soft limit our threads step back to normal scheduling
// (see `stepBack`) rather than reach the hard one, where the kernel kills the process.
constexpr rlim_t kRtTimeSoftUs = 100000;
constexpr rlim_t kRtTimeHardUs = 200000;

enum class Grant { None, Realtime, RealtimeKit, Raised, Normal };
std::atomic<Grant> g_granted{Grant::None};

// Threads RealtimeKit made real-time, for the SIGXCPU handler.
constexpr int kMaxThreads = 128;
std::atomic<pid_t> g_realtimeThreads[kMaxThreads];

void stepBack(int)
{
    // A real-time audio thread ran too long without waiting: all of them go back to normal
    // scheduling (a system call, safe in a signal handler).
    sched_param normal{};
    for (auto &thread : g_realtimeThreads) {
        if (const pid_t tid = thread.load())
            sched_setscheduler(tid, SCHED_OTHER, &normal);
    }
}

void remember(pid_t tid)
{
    for (auto &thread : g_realtimeThreads) {
        pid_t empty = 0;
        if (thread.compare_exchange_strong(empty, tid))
            return;
    }
}

void forget(pid_t tid)
{
    for (auto &thread : g_realtimeThreads) {
        pid_t held = tid;
        if (thread.compare_exchange_strong(held, 0))
            return;
    }
}

bool limitRealtimeCpu()
{
    static const bool limited = [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
            return false;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= kRtTimeHardUs)
            return true;
        struct sigaction current {};
        if (sigaction(SIGXCPU, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            return false; // someone else handles it; leave their limits alone
        struct sigaction handler {};
        handler.sa_handler = stepBack;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        sigaction(SIGXCPU, &handler, nullptr);
        const rlimit wanted{kRtTimeSoftUs, kRtTimeHardUs};
        return setrlimit(RLIMIT_RTTIME, &wanted) == 0;
    }();
    return limited;
}

// One call to RealtimeKit on the system bus. A machine without the bus or the service
// answers at once, and is not asked again.
bool askRealtimeKit(const char *method, guint64 tid, GVariant *value)
{
    static std::atomic_bool unavailable{false};
    GVariant *arguments = g_variant_ref_sink(g_variant_new("(t@*)", tid, value));
    bool granted = false;
    GError *error = nullptr;
    GDBusConnection *bus = unavailable ? nullptr : g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus) {
        // The shared system-bus connection would otherwise end the process if the bus restarts.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.RealtimeKit1",
                                                      "/org/freedesktop/RealtimeKit1", "org.freedesktop.RealtimeKit1",
                                                      method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                                      &error);
        if (reply) {
            granted = true;
            g_variant_unref(reply);
        } else if (error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
            unavailable = true;
        }
        g_object_unref(bus);
    } else {
        unavailable = true;
    }
    g_clear_error(&error);
    g_variant_unref(arguments);
    return granted;
}

void note(Grant grant)
{
    Grant none = Grant::None;
    if (!g_granted.compare_exchange_strong(none, grant))
        return;
    switch (grant) {
    case Grant::Realtime:
        qCInfo(lcPriority, "Audio threads run at real-time priority.");
        break;
    case Grant::RealtimeKit:
        qCInfo(lcPriority, "Audio threads run at real-time priority, granted by RealtimeKit.");
        break;
    case Grant::Raised:
        qCInfo(lcPriority, "Audio threads run at raised priority: real-time scheduling is not allowed here.");
        break;
    default:
        qCInfo(lcPriority, "Audio threads run at normal priority: this system allows no raised priority.");
        break;
    }
}

} // namespace

void raiseCurrentThread()
{
    const auto tid = pid_t(syscall(SYS_gettid));
    sched_param param{};
    param.sched_priority = kPriority;
    // Programs this process starts (a crash report) begin at normal priority.
    if (pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
        return note(Grant::Realtime);
    if (limitRealtimeCpu()
        && askRealtimeKit("MakeThreadRealtime", guint64(tid), g_variant_new_uint32(guint32(kPriority)))) {
        remember(tid);
        return note(Grant::RealtimeKit);
    }
    if (setpriority(PRIO_PROCESS, id_t(tid), kRaisedNice) == 0
        || askRealtimeKit("MakeThreadHighPriority", guint64(tid), g_variant_new_int32(kRaisedNice)))
        return note(Grant::Raised);
    note(Grant::Normal);
}

void restoreCurrentThread()
{
    const auto tid = pid_t(syscall(SYS_gettid));
    forget(tid);
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    // Lowering needs no permission; a raised nice level only goes back down here.
    if (getpriority(PRIO_PROCESS, id_t(tid)) < 0)
        setpriority(PRIO_PROCESS, id_t(tid), 0);
}

QString grantedPriority()
{
    switch (g_granted.load()) {
    case Grant::Realtime:
        return QStringLiteral("real-time");
    case Grant::RealtimeKit:
        return QStringLiteral("real-time (RealtimeKit)");
    case Grant::Raised:
        return QStringLiteral("raised");
    case Grant::Normal:
        return QStringLiteral("normal");
    default:
        return {};
    }
}

} // namespace korvel::realtime
