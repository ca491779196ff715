#pragma once
// Small helpers shared by the benchmark programs (header only).

#include "private_home.h"

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace korvel::bench {

// Lets the event loop run for ms.
inline void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A run outside the loopback-only namespace may gather or send to real interfaces.
inline void warnUnlessLoopbackOnly()
{
    if (qEnvironmentVariable("KORVEL_ICE_LOOPBACK") != QLatin1String("1"))
        std::fprintf(stderr, "warning: not in a loopback-only namespace; run under "
                             "unshare -n -- tests/support/in-netns\n");
}

// HOME and XDG_* point at a private temporary folder, so a run never reads or writes
// the user's configuration, keychain or caches. Call before the application object.
inline void isolateEnvironment()
{
    char pattern[] = "/tmp/korvel-bench-XXXXXX";
    const char *made = ::mkdtemp(pattern);
    if (!made) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    static const QByteArray base(made);
    test::pointHomeAt(base);
    // A crashed run leaves one folder behind, not several.
    const QByteArray tmp = base + "/tmp";
    QDir().mkpath(QString::fromUtf8(tmp));
    ::setenv("TMPDIR", tmp.constData(), 1);
    std::atexit([] { QDir(QString::fromUtf8(base)).removeRecursively(); });
}

inline double nowMs(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Summary {
    double min = 0, median = 0, max = 0;
};

inline Summary summarize(std::vector<double> values)
{
    Summary s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.min = values.front();
    s.max = values.back();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

// One value from /proc/self/status (e.g. "VmRSS"), in kB.
inline long procStatusKb(const char *field, const QString &file = QStringLiteral("/proc/self/status"))
{
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// User + system CPU seconds of any process, from /proc/<pid>/stat.
inline double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name may hold spaces; fields resume after the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // utime and stime are fields 14 and 15; this list starts at field 3.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(ticks);
}

} // namespace korvel::bench
