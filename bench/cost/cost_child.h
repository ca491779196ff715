#pragma once
// How bench_cost's children are started and stopped (header only): pinned to the given
// cores, "ready" on stdout once their state is reached, then running until stdin closes.

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace korvel::bench {

inline QString argument(const QStringList &args, const char *name, const QString &fallback = {})
{
    const qsizetype at = args.indexOf(QLatin1String(name));
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

// Every value given to a repeated option ("--mp3 A --mp3 B").
inline QStringList argumentsOf(const QStringList &args, const char *name)
{
    QStringList values;
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String(name))
            values << args[i + 1];
    }
    return values;
}

inline QStringList arguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// "0,1": both sides run on the same cores, as the console would beside nothing else.
inline bool pinTo(const QString &cores)
{
    if (cores.isEmpty())
        return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const QString &core : cores.split(u',', Qt::SkipEmptyParts))
        CPU_SET(core.toInt(), &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

inline int childFailed(const QString &why)
{
    std::printf("failed: %s\n", qPrintable(why));
    std::fflush(stdout);
    return 2;
}

// Tells the parent the state is reached, runs until the parent closes our stdin, then
// tears down in order (the private HOME goes at exit).
inline int serveUntilStdinCloses(QCoreApplication &app, const std::function<void()> &teardown)
{
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(0, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    app.exec();
    teardown();
    return 0;
}

} // namespace korvel::bench
