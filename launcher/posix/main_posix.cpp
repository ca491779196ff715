// korvel_studio on Linux: the start-up sequence over the POSIX platform, or, when a crash
// restarted it in report mode, the crash box alone.
#include "crash_signals.h"
#include "posix_platform.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    using namespace korvel::launcher;
    if (argc == 3 && std::strcmp(argv[1], kReportCrashFlag) == 0) {
        int reportArgc = 1;
        PosixPlatform platform(reportArgc, argv);
        Launcher launcher(platform);
        launcher.reportCrash(std::uint32_t(std::strtoul(argv[2], nullptr, 10)));
        return 0;
    }
    PosixPlatform platform(argc, argv);
    Launcher launcher(platform);
    return launcher.run(std::vector<std::string>(argv + 1, argv + argc));
}
