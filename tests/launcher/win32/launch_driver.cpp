// Starts korvel_studio.exe under wine as an operator would and answers for the operator:
// prints each message box (caption and text) and presses OK, prints the main window once
// it shows and closes it, then prints the exit code and the start-up log.
// Usage: launch_driver [--keep-window] <korvel_studio.exe> [arguments passed on unchanged]
// --keep-window leaves the main window open (for a crash that comes after it).
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The first call only measures and the second fills the string. The length is given explicitly, so
// no terminating zero is counted or written; empty text or a failed conversion gives an empty
// string.
std::string utf8(const std::wstring &text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

// Keeps a box on one output line: "a\r\nb" is printed as a\nb with a visible backslash. Going byte
// by byte is fine, since the bytes of longer UTF-8 characters never equal \n or \r.
std::string escaped(const std::wstring &text)
{
    std::string out;
    for (char c : utf8(text)) {
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

std::wstring windowText(HWND window)
{
    wchar_t text[2048];
    const int length = GetWindowTextW(window, text, 2048);
    return std::wstring(text, size_t(length > 0 ? length : 0));
}

std::wstring className(HWND window)
{
    wchar_t name[256];
    const int length = GetClassNameW(window, name, 256);
    return std::wstring(name, size_t(length > 0 ? length : 0));
}

// State shared by the rounds of EnumWindows. "seen" keeps a window that stays open from being
// reported again 50 ms later.
struct Watch
{
    DWORD process = 0;
    bool closeWindow = true;
    std::set<HWND> seen;
};

// The icon of a message box is a Static control as well as its text, so the longest text is taken
// as the message.
BOOL CALLBACK longestStatic(HWND child, LPARAM found)
{
    auto *text = reinterpret_cast<std::wstring *>(found);
    if (className(child) == L"Static") {
        const std::wstring candidate = windowText(child);
        if (candidate.size() > text->size())
            *text = candidate;
    }
    return TRUE;
}

BOOL CALLBACK inspect(HWND window, LPARAM context)
{
    auto *watch = reinterpret_cast<Watch *>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // A hidden window is skipped without being remembered, so it is looked at again in later
    // rounds and reported once it shows.
    if (owner != watch->process || !IsWindowVisible(window) || watch->seen.count(window))
        return TRUE;
    const std::wstring kind = className(window);
    if (kind == L"#32770") {
        watch->seen.insert(window);
        std::wstring text;
        EnumChildWindows(window, longestStatic, reinterpret_cast<LPARAM>(&text));
        std::printf("box: %s|%s\n", escaped(windowText(window)).c_str(), escaped(text).c_str());
        // Output to a pipe is buffered, so it is flushed before the answer goes out.
        std::fflush(stdout);
        // Posting returns at once, whereas sending would make the driver wait for the other
        // process to handle the message.
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    } else if (kind == L"ENGINE_RUNNER_WIN32_WINDOW") {
        watch->seen.insert(window);
        RECT frame{}, client{}, viewFrame{};
        GetWindowRect(window, &frame);
        GetClientRect(window, &client);
        // Without a child window this is null: viewFrame stays zero, and the line reads "view 0x0"
        // and "focus elsewhere".
        HWND view = GetWindow(window, GW_CHILD);
        GetClientRect(view, &viewFrame);
        GUITHREADINFO thread{};
        thread.cbSize = sizeof thread;
        // GetFocus would tell only about the driver's own thread, so the focus is asked from the
        // thread that owns the window.
        GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread);
        std::printf("window: %s|at %ld,%ld size %ldx%ld|client %ldx%ld|view %ldx%ld|focus %s\n",
                    escaped(windowText(window)).c_str(), frame.left, frame.top, frame.right - frame.left,
                    frame.bottom - frame.top, client.right, client.bottom, viewFrame.right, viewFrame.bottom,
                    view && thread.hwndFocus == view ? "on view" : "elsewhere");
        std::fflush(stdout);
        if (watch->closeWindow)
            PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

const wchar_t *skipSpaces(const wchar_t *line)
{
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

// Everything on the command line after this program's own name, exactly as given.
const wchar_t *restOfCommandLine()
{
    // The raw line is used because joining argv again would lose the quoting, which the wine test
    // wants passed on. From "Z:\a b\launch_driver.exe" --keep-window x this returns --keep-window
    // x.
    const wchar_t *line = GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    return skipSpaces(line);
}

} // namespace

int main()
{
    const wchar_t *rest = restOfCommandLine();
    const std::wstring keepFlag = L"--keep-window";
    // rfind from position 0 matches only at the start, so the same flag later on belongs to the
    // launcher's arguments.
    const bool keepWindow = std::wstring(rest).rfind(keepFlag, 0) == 0;
    if (keepWindow)
        rest = skipSpaces(rest + keepFlag.size());
    // CreateProcessW may write into the command line, so it needs a buffer of its own. With no
    // application name given, the first word of the line is the program.
    std::wstring commandLine = rest;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("not started: %lu\n", GetLastError());
        return 2;
    }
    Watch watch{process.dwProcessId, !keepWindow, {}};
    // The wait serves as the pause between two looks at the windows and also notices the exit at
    // once. Only the waits are counted, about 1200 of them before the driver gives up.
    for (int waited = 0; WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT; waited += 50) {
        if (waited > 60000) {
            std::printf("still running after 60 s\n");
            TerminateProcess(process.hProcess, 99);
            // The loop is left without returning, so the exit code and the log of a stopped
            // launcher are still printed.
            break;
        }
        EnumWindows(inspect, reinterpret_cast<LPARAM>(&watch));
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    std::printf("exit: 0x%08lX\n", exitCode);

    PWSTR local = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
        const std::wstring logPath = std::wstring(local) + L"\\KorvelStudio\\startup.log";
        std::printf("log path: %s\n", utf8(logPath).c_str());
        if (FILE *log = _wfopen(logPath.c_str(), L"rb")) {
            char line[1024];
            // The line brings its own line break. One longer than 1023 bytes is printed in pieces,
            // each with its own "log: " in front.
            while (std::fgets(line, sizeof line, log))
                std::printf("log: %s", line);
            std::fclose(log);
        }
    }
    CoTaskMemFree(local);
    return 0;
}
