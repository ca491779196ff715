/*
 * Implements the start-up steps with Win32 calls, converting between the launcher's UTF-8 texts
 * and the system's UTF-16 at the boundary. Crashes enter through a process-wide exception filter
 * that finds the launcher by its global pointer. beginUi and endUi bracket the window and message
 * loop with COM initialization on the same thread. Lookups that fail give empty values, which the
 * launcher treats as unknown.
 */
#include "win32_platform.h"

#include "engine_window.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace korvel::launcher {

namespace {

std::wstring toUtf16(const std::string &text)
{
    // The first call only measures. The length is passed explicitly, so no terminator is counted:
    // the two bytes C3 A9 give a length of 1. Empty text makes the call return 0 and gives an
    // empty result.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

// Runs in the crashed process, on the faulting thread, so the box appears before the process ends.
LONG WINAPI crashFilter(EXCEPTION_POINTERS *info)
{
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    if (Launcher *launcher = Launcher::current())
        launcher->reportCrash(code);
    // Lets the system's usual crash handling go on after the report.
    return EXCEPTION_CONTINUE_SEARCH;
}

// CONOUT$ names the output of the attached console, so call this only after attaching or
// allocating one.
void reopenOnConsole()
{
    FILE *unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

} // namespace

std::string toUtf8(const wchar_t *text)
{
    // A length of -1 counts the terminator too: L"ab" gives 3, and the final resize brings it to
    // 2. The flag makes an unpaired surrogate fail instead of being replaced.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(size_t(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8.data(), length, nullptr, nullptr) <= 0)
        return {};
    utf8.resize(size_t(length) - 1);
    return utf8;
}

const Installation &Win32Platform::installation() const
{
    // showErrorBox decodes these texts as UTF-8, so the arrow must be compiled to UTF-8 bytes.
    static const Installation windows{
        {"data/icudtl.dat", "data/engine_assets"},
        "Studio files are incomplete. Unzip the whole folder (keep the data directory next to "
        "korvel_studio.exe), then double-click \"Run Studio.cmd\".",
        "Studio could not open a window. If you downloaded this zip from the web, right-click the zip "
        "\u2192 Properties \u2192 Unblock, extract again, then run \"Run Studio.cmd\"."};
    return windows;
}

void Win32Platform::installCrashHandler()
{
    SetUnhandledExceptionFilter(crashFilter);
}

void Win32Platform::attachConsole()
{
    // Succeeds when the parent has a console, as when started from a command prompt. Otherwise a
    // new one is opened only under a debugger, so a double-click shows none.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        reopenOnConsole();
    } else if (IsDebuggerPresent() && AllocConsole()) {
        reopenOnConsole();
    }
}

std::filesystem::path Win32Platform::executableFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A full buffer means the path was cut short.
    if (length == 0 || length >= MAX_PATH)
        return {};
    const std::wstring executable(path, length);
    // "C:\Studio\korvel_studio.exe" gives "C:\Studio".
    const size_t slash = executable.rfind(L'\\');
    if (slash == std::wstring::npos)
        return {};
    return executable.substr(0, slash);
}

std::filesystem::path Win32Platform::localDataFolder()
{
    PWSTR folder = nullptr;
    std::filesystem::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)))
        result = folder;
    // Needed on success, where the caller owns the string; on a null pointer it does nothing.
    CoTaskMemFree(folder);
    return result;
}

LocalTime Win32Platform::localTime()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void Win32Platform::showErrorBox(const std::string &text)
{
    // Has no owner window, so it works before the main window exists and after its creation has
    // failed.
    MessageBoxW(nullptr, toUtf16(text).c_str(), L"Korvel Studio", MB_OK | MB_ICONERROR);
}

void Win32Platform::beginUi()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

std::unique_ptr<MainWindow> Win32Platform::createMainWindow(const EngineProject &project, const WindowFrame &frame)
{
    auto window = std::make_unique<EngineWindow>(project);
    // The frame is in 96-DPI units, which create scales for the monitor. On failure the unique_ptr
    // destroys the half-built window and engine.
    if (!window->create(toUtf16(frame.title), POINT{frame.x, frame.y}, SIZE{frame.width, frame.height}))
        return nullptr;
    return window;
}

int Win32Platform::runMessageLoop()
{
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on error; comparing with > 0 ends the loop on both.
    // The null handle takes messages for every window of this thread, child windows included.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

void Win32Platform::endUi()
{
    CoUninitialize();
}

} // namespace korvel::launcher
