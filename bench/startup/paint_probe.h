#pragma once
// Times process start → first finished paint of a chosen widget, for the start-up
// benchmark programs.

#include "bench_support.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace korvel::bench {

// Milliseconds since the process started. The driver passes the moment it exec'd
// the program (bash's $EPOCHREALTIME) in KORVEL_BENCH_T0; without it, the kernel's
// start time (10 ms resolution) is used.
inline double sinceProcessStartMs()
{
    const QByteArray t0 = qgetenv("KORVEL_BENCH_T0").replace(',', '.');
    if (!t0.isEmpty())
        return nowMs(CLOCK_REALTIME) - t0.toDouble() * 1e3;
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22: starttime
    return nowMs(CLOCK_BOOTTIME) - startTicks * 1e3 / double(::sysconf(_SC_CLK_TCK));
}

// An application that notes when paint events of interest have been fully handled.
// A widget's paint runs inside the window's expose/update event, which also flushes
// the frame to the display, so the mark is taken when that outermost event returns.
class PaintProbe : public QApplication
{
public:
    using QApplication::QApplication;

    std::function<bool(QObject *)> isTarget; // the widget whose first paint ends the run

    // Named instants, printed in order as "name_ms=value".
    void mark(const char *name) { m_marks.emplace_back(name, sinceProcessStartMs()); }
    // Marks `name` when the first event of this type reaches an object that `matches`.
    void watchFirst(const char *name, QEvent::Type type, std::function<bool(QObject *)> matches)
    {
        m_watches.push_back({name, type, std::move(matches)});
    }

    void watchdog(int ms)
    {
        QTimer::singleShot(ms, this, [ms] {
            std::fprintf(stdout, "timeout: no paint within %d ms\n", ms);
            std::fflush(stdout);
            std::_Exit(3);
        });
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool isPaint = event->type() == QEvent::Paint;
        for (Watch &watch : m_watches) {
            if (!watch.seen && event->type() == watch.type && watch.matches(receiver)) {
                watch.seen = true;
                mark(watch.name);
            }
        }
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        if (isPaint && !m_anyPainted && receiver->isWidgetType()
            && static_cast<QWidget *>(receiver)->isWindow())
            m_anyPainted = true;
        if (isPaint && !m_targetPainted && isTarget && isTarget(receiver))
            m_targetPainted = true;
        if (m_depth == 0) {
            if (m_anyPainted && !m_windowMarked) {
                m_windowMarked = true;
                mark("window_paint");
            }
            if (m_targetPainted && !m_done) {
                m_done = true;
                mark("target_paint");
                report();
                QTimer::singleShot(0, this, &QCoreApplication::quit);
            }
        }
        return result;
    }

private:
    void report()
    {
        std::string line;
        for (const auto &[name, ms] : m_marks)
            line += std::string(name) + "_ms=" + std::to_string(ms) + " ";
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }

    struct Watch
    {
        const char *name;
        QEvent::Type type;
        std::function<bool(QObject *)> matches;
        bool seen = false;
    };

    std::vector<std::pair<const char *, double>> m_marks;
    std::vector<Watch> m_watches;
    int m_depth = 0;
    bool m_anyPainted = false;
    bool m_windowMarked = false;
    bool m_targetPainted = false;
    bool m_done = false;
};

} // namespace korvel::bench
