#pragma once

// The launcher's start-up sequence, written once for every operating system. Each system
// gives a `StartupPlatform`; nothing here may use Qt or the Win32 API, because the same
// file is built for Linux and, with the cross compiler, for Windows.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::launcher {

// What the UI host needs to load and run the application library.
struct EngineProject
{
    std::filesystem::path dataFolder;         // relative to the working folder
    std::filesystem::path assetsFolder;
    std::filesystem::path icuDataFile;
    std::filesystem::path applicationLibrary;
    std::vector<std::string> arguments;       // UTF-8, without the program name
};

struct WindowFrame
{
    std::string title;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct LocalTime
{
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The operator texts and files that differ between systems.
struct Installation
{
    std::vector<std::filesystem::path> requiredFiles; // relative to the executable's folder
    std::string incompleteText;
    std::string noWindowText;
};

// The main window as the sequence sees it: it exists until the sequence lets it go.
class MainWindow
{
public:
    virtual ~MainWindow() = default;
    virtual void setQuitOnClose(bool quit) = 0;
};

class StartupPlatform
{
public:
    virtual ~StartupPlatform() = default;

    virtual const Installation &installation() const = 0;
    // Reports every later crash through `Launcher::current()`.
    virtual void installCrashHandler() = 0;
    virtual void attachConsole() = 0;
    // The folder that holds the running executable; empty when it cannot be read.
    virtual std::filesystem::path executableFolder() = 0;
    // The per-user folder for local application data; empty when it is not known.
    virtual std::filesystem::path localDataFolder() = 0;
    virtual LocalTime localTime() = 0;
    // A modal error box; returns when the operator has closed it.
    virtual void showErrorBox(const std::string &text) = 0;
    // Called just before beginUi: the application library may start loading meanwhile.
    virtual void startLoading(const EngineProject &) {}
    virtual void beginUi() = 0;
    virtual std::unique_ptr<MainWindow> createMainWindow(const EngineProject &project,
                                                         const WindowFrame &frame) = 0;
    virtual int runMessageLoop() = 0;
    virtual void endUi() = 0;
};

class Launcher
{
public:
    static constexpr std::string_view kWorkingFolderText =
        "Could not set the working folder to the Studio directory.";

    explicit Launcher(StartupPlatform &platform);
    ~Launcher();

    // The launcher of this process, for crash handlers; null before and after.
    static Launcher *current();

    // Runs the whole sequence; `arguments` exclude the program name. Gives the exit code.
    int run(const std::vector<std::string> &arguments);

    void appendStartupLog(std::string_view message);
    void showStartupError(std::string_view message);
    bool studioFilesPresent();
    // The box of a crash with this code (exception code, or signal number).
    void reportCrash(std::uint32_t code);

    // The log file, worked out on first use: its folder is created then, and the path
    // stays empty when that folder cannot be written to.
    const std::filesystem::path &startupLogPath();

private:
    StartupPlatform &m_platform;
    std::filesystem::path m_logPath;
    bool m_logPathKnown = false;
};

// "YYYY-MM-DD hh:mm:ss  message\n".
std::string startupLogLine(const LocalTime &time, std::string_view message);
// "Studio crashed on startup (code 0x0000000B)."
std::string crashText(std::uint32_t code);
// The argument itself when it is valid UTF-8, otherwise an empty text.
std::string utf8OrEmpty(std::string_view bytes);

} // namespace korvel::launcher
