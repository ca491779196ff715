#pragma once
// Other programs keeping the computer busy while a benchmark runs (header only): what a
// church computer does beside the console, at normal priority.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <memory>
#include <vector>

namespace korvel::bench {

class Load
{
public:
    // "mix": two busy loops, two loops of an optimising C++ compile and a disk writer.
    // "build:DIR": the project's own build in DIR with -j4, cleaned and built again and again.
    // Returns false (and starts nothing) for anything else.
    bool start(const QString &kind, const QString &scratch)
    {
        if (kind == QLatin1String("mix")) {
            const QString source = scratch + QStringLiteral("/load.cpp");
            QFile file(source);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            // Heavy on the optimiser and on memory, like a real translation unit.
            file.write("#include <regex>\n#include <map>\n#include <string>\n#include <vector>\n#include <algorithm>\n"
                       "#include <iostream>\n#include <sstream>\n"
                       "int main(int argc, char **argv) {\n"
                       "  std::map<std::string, std::vector<std::regex>> m;\n"
                       "  for (int i = 1; i < argc; ++i) m[argv[i]].emplace_back(argv[i]);\n"
                       "  std::ostringstream out; for (auto &[k, v] : m) out << k << v.size();\n"
                       "  std::cout << out.str(); }\n");
            file.close();
            for (int i = 0; i < 2; ++i)
                run(QStringLiteral("while :; do :; done"));
            for (int i = 0; i < 2; ++i)
                run(QStringLiteral("while :; do g++ -O2 -std=c++20 -c '%1' -o /dev/null; done").arg(source));
            run(QStringLiteral("while :; do dd if=/dev/zero of='%1/disk.bin' bs=1M count=256 conv=fsync "
                               "2>/dev/null; rm -f '%1/disk.bin'; done")
                    .arg(scratch));
            return true;
        }
        if (kind.startsWith(QLatin1String("build:"))) {
            const QString dir = kind.mid(6);
            if (!QDir(dir).exists())
                return false;
            run(QStringLiteral("while :; do ninja -C '%1' -t clean >/dev/null; ninja -C '%1' -j4 >/dev/null 2>&1; done")
                    .arg(dir));
            return true;
        }
        return false;
    }

    // The load average over the last minute.
    static double loadAverage()
    {
        QFile file(QStringLiteral("/proc/loadavg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
    }

    void stop()
    {
        for (const auto &process : m_processes) {
            // Each loop leads a process group of its own: its compilers and writers go too.
            if (process->processId() > 0)
                ::kill(-pid_t(process->processId()), SIGKILL);
            process->waitForFinished(5000);
        }
        m_processes.clear();
    }

    ~Load() { stop(); }

private:
    void run(const QString &script)
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(QStringLiteral("setsid"));
        process->setArguments({QStringLiteral("sh"), QStringLiteral("-c"), script});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start();
        process->waitForStarted();
        m_processes.push_back(std::move(process));
    }

    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace korvel::bench
