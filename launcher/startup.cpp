/*
 * Takes the launcher from a bare process to a running window and gives the exit code, reaching the
 * system through the platform object it was given. `run` sets the working folder, checks the
 * required files, lets the library start loading, opens the window and then stays in the message
 * loop. A failed step ends in `showStartupError`, which writes the log before it opens the box.
 * The log path is worked out once and shared by later writes. A crash handler reaches the same box
 * through `Launcher::current()` and `reportCrash`, so the launcher must exist before the handler
 * is installed.
 */
#include "startup.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace korvel::launcher {

namespace {

// Not owned: the constructor sets it and the destructor clears it.
Launcher *g_current = nullptr;

constexpr std::string_view kStarting = "Starting Korvel Studio.";
constexpr std::string_view kWindowCreated = "Window created.";

} // namespace

std::string startupLogLine(const LocalTime &t, std::string_view message)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::string line(stamp);
    line += "  ";
    line += message;
    line += '\n';
    return line;
}

std::string crashText(std::uint32_t code)
{
    char text[256];
    std::snprintf(text, sizeof text, "Studio crashed on startup (code 0x%08X).", unsigned(code));
    return text;
}

std::string utf8OrEmpty(std::string_view bytes)
{
    // Shortest forms only, no surrogates, nothing past U+10FFFF.
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards would pass U+10FFFF,
            // so those bytes fall through to the refusal.
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return {};
        }
        // `n - i` counts the lead byte too, so a sequence cut off at the end is refused before the
        // loop reads past the text.
        if (n - i <= extra)
            return {};
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return {};
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0, ED A0 80 to U+D800
        // and F4 90 80 80 to 0x110000.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return {};
        i += extra + 1;
    }
    return std::string(bytes);
}

Launcher::Launcher(StartupPlatform &platform)
    : m_platform(platform)
{
    g_current = this;
}

Launcher::~Launcher()
{
    // A launcher made later may have taken the place, and its registration must survive this one's
    // end.
    if (g_current == this)
        g_current = nullptr;
}

Launcher *Launcher::current()
{
    return g_current;
}

const std::filesystem::path &Launcher::startupLogPath()
{
    if (m_logPathKnown)
        return m_logPath;
    // Set before the work, so a failure is remembered too: later calls return the empty path
    // without trying again.
    m_logPathKnown = true;
    const std::filesystem::path base = m_platform.localDataFolder();
    if (base.empty())
        return m_logPath;
    const std::filesystem::path folder = base / "KorvelStudio";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A box must not send the operator to a log that can never be written.
    const std::filesystem::path file = folder / "startup.log";
    // Opening for append creates a missing file and keeps the lines of earlier runs. It also
    // settles whether the folder creation above worked, whose error is not looked at.
    if (std::ofstream(file, std::ios::app | std::ios::binary))
        m_logPath = file;
    return m_logPath;
}

void Launcher::appendStartupLog(std::string_view message)
{
    const std::filesystem::path &path = startupLogPath();
    if (path.empty())
        return;
    std::ofstream log(path, std::ios::app | std::ios::binary);
    if (log)
        log << startupLogLine(m_platform.localTime(), message);
}

void Launcher::showStartupError(std::string_view message)
{
    // The log comes first because the box blocks until the operator closes it.
    appendStartupLog(message);
    std::string text(message);
    const std::filesystem::path &path = startupLogPath();
    if (!path.empty()) {
        const auto utf8 = path.u8string();
        text += "\n\nLog: ";
        text.append(utf8.begin(), utf8.end());
    }
    m_platform.showErrorBox(text);
}

bool Launcher::studioFilesPresent()
{
    const std::filesystem::path folder = m_platform.executableFolder();
    if (folder.empty())
        return false;
    for (const auto &relative : m_platform.installation().requiredFiles) {
        std::error_code error;
        // A file whose state cannot be read counts as missing, because this overload gives false
        // on an error.
        if (!std::filesystem::exists(folder / relative, error))
            return false;
    }
    return true;
}

void Launcher::reportCrash(std::uint32_t code)
{
    showStartupError(crashText(code));
}

int Launcher::run(const std::vector<std::string> &arguments)
{
    m_platform.installCrashHandler();
    m_platform.attachConsole();

    const std::filesystem::path folder = m_platform.executableFolder();
    std::error_code error;
    // The comma runs the folder change and then tests `error`; an empty folder skips the change
    // and fails at once.
    if (folder.empty() || (std::filesystem::current_path(folder, error), error)) {
        showStartupError(kWorkingFolderText);
        return 1;
    }
    appendStartupLog(kStarting);

    const Installation &installation = m_platform.installation();
    if (!studioFilesPresent()) {
        showStartupError(installation.incompleteText);
        return 1;
    }

    // These paths are relative, so they hold only because the working folder was set above.
    EngineProject project;
    project.dataFolder = "data";
    project.assetsFolder = project.dataFolder / "engine_assets";
    project.icuDataFile = project.dataFolder / "icudtl.dat";
    project.applicationLibrary = project.dataFolder / "app.so";
    // An argument that is not valid UTF-8 becomes an empty one, so those after it keep their
    // positions.
    for (const std::string &argument : arguments)
        project.arguments.push_back(utf8OrEmpty(argument));
    m_platform.startLoading(project);
    m_platform.beginUi();

    int exitCode = 1;
    std::unique_ptr<MainWindow> window =
        m_platform.createMainWindow(project, WindowFrame{"Korvel Studio", 10, 10, 1280, 720});
    if (window) {
        window->setQuitOnClose(true);
        appendStartupLog(kWindowCreated);
        exitCode = m_platform.runMessageLoop();
    } else {
        showStartupError(installation.noWindowText);
    }
    m_platform.endUi();
    window.reset();
    return exitCode;
}

} // namespace korvel::launcher
