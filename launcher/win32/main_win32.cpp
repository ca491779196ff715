// korvel_studio.exe: the start-up sequence over the Win32 platform.
#include "win32_platform.h"

#include <windows.h>
#include <shellapi.h>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    using namespace korvel::launcher;
    // The system's rules split the command line; the program name is not passed on.
    std::vector<std::string> arguments;
    int count = 0;
    if (wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            arguments.push_back(toUtf8(argv[i]));
        LocalFree(argv);
    }
    Win32Platform platform;
    Launcher launcher(platform);
    return launcher.run(arguments);
}
