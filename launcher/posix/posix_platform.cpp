#include "posix_platform.h"

#include "crash_signals.h"
#include "engine_window.h"

#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

namespace korvel::launcher {

namespace {

// Answers every box as soon as it shows and prints its text: tests run the real launcher.
bool boxesAnsweredByTest()
{
    return qEnvironmentVariableIsSet("KORVEL_TEST_ANSWER_BOXES");
}

// The console's own library (the engine, speech, the console's screens) is not needed for
// the sign-in screen: the gate loads it when the console is shown. The launcher checks it
// loads a little after the window opens, so a broken installation is still reported.
constexpr char kConsoleLibrary[] = "console.so";
constexpr std::chrono::seconds kConsoleLibraryCheck{1};
constexpr char kDamagedText[] =
    "Studio files are damaged: the console library (data/console.so) could not be loaded. "
    "Install Korvel Studio again, then start korvel_studio.";

std::filesystem::path absoluteFromEnvironment(const char *name)
{
    const char *value = std::getenv(name);
    // The XDG rules ignore relative paths.
    if (value && value[0] == '/')
        return value;
    return {};
}

} // namespace

// Creates no QApplication yet. Qt goes on using argv once it has one, so the caller's array must
// outlive this object.
PosixPlatform::PosixPlatform(int &argc, char **argv)
    : m_argc(argc)
    , m_argv(argv)
{
}

PosixPlatform::~PosixPlatform() = default;

const Installation &PosixPlatform::installation() const
{
    static const Installation linux{
        // The fonts and brand images the console draws with, and the speech model.
        {"data/engine_assets/fonts", "data/engine_assets/brand", "data/engine_assets/speech",
         std::filesystem::path("data") / kConsoleLibrary},
        "Studio files are incomplete. Install the whole folder again (keep the data directory "
        "next to korvel_studio), then start korvel_studio.",
        "Studio could not open a window. Check that a desktop session is running; if it is, "
        "install Korvel Studio again, then start it."};
    return linux;
}

void PosixPlatform::installCrashHandler()
{
    installCrashSignals();
}

std::filesystem::path PosixPlatform::executableFolder()
{
    std::error_code error;
    // The overload with an error code does not throw when the link cannot be read; the caller then
    // gets an empty path.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path())
        return {};
    return executable.parent_path();
}

std::filesystem::path PosixPlatform::localDataFolder()
{
    // Tries XDG_STATE_HOME, then HOME, then the user's entry in the password database. A home of
    // "/home/user" gives "/home/user/.local/state"; with no absolute path anywhere the result is
    // empty.
    if (auto state = absoluteFromEnvironment("XDG_STATE_HOME"); !state.empty())
        return state;
    std::filesystem::path home = absoluteFromEnvironment("HOME");
    if (home.empty()) {
        if (const passwd *user = ::getpwuid(::getuid()); user && user->pw_dir && user->pw_dir[0] == '/')
            home = user->pw_dir;
    }
    return home.empty() ? home : home / ".local" / "state";
}

LocalTime PosixPlatform::localTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, so a tm_year of 100 and a tm_mon of 0 become
    // year 2000, month 1.
    return {unsigned(local.tm_year + 1900), unsigned(local.tm_mon + 1), unsigned(local.tm_mday),
            unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(local.tm_sec)};
}

bool PosixPlatform::ensureApplication()
{
    if (m_application)
        return true;
    // Qt ends the process when it finds no display; without one there is no box to show.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    QApplication::setApplicationName(QStringLiteral("Korvel Studio"));
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvel Studio"));
    QGuiApplication::setDesktopFileName(QStringLiteral("korvel-studio"));
    m_application = makeApplication ? makeApplication(m_argc, m_argv) : std::make_unique<QApplication>(m_argc, m_argv);
    // Only the main window's close ends the run, as the launcher decides.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return true;
}

void PosixPlatform::showErrorBox(const std::string &text)
{
    // Printed before the display check, so the text still reaches the terminal when no box can be
    // shown.
    std::fprintf(stderr, "%s\n", text.c_str());
    if (!ensureApplication())
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Korvel Studio"), QString::fromStdString(text),
                    QMessageBox::Ok);
    if (boxesAnsweredByTest()) {
        // The zero timer fires only once exec below runs its loop, so accept closes a box that is
        // already open. Capturing box by reference works because exec returns before box goes out
        // of scope.
        QTimer::singleShot(0, &box, [&box] {
            std::printf("box: %s\n", qUtf8Printable(box.text()));
            std::fflush(stdout);
            box.accept();
        });
    }
    box.exec();
}

void PosixPlatform::startLoading(const EngineProject &project)
{
    // The application library and what it links load on a thread of their own while the
    // application object connects to the display; the window's own load then finds it in.
    m_libraryLoaded = std::async(std::launch::async, [library = project.applicationLibrary.string()] {
        ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    });
}

void PosixPlatform::beginUi()
{
    ensureApplication();
}

std::unique_ptr<MainWindow> PosixPlatform::createMainWindow(const EngineProject &project, const WindowFrame &frame)
{
    if (!m_application)
        return nullptr;
    if (m_libraryLoaded.valid())
        m_libraryLoaded.wait();
    std::unique_ptr<EngineWindow> window = EngineWindow::create(project, frame);
    if (window) {
        const std::string library = (project.dataFolder / kConsoleLibrary).string();
        QTimer::singleShot(kConsoleLibraryCheck, window.get(), [library] {
            // Never closed: the gate's handle to it is the same one.
            if (::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL))
                return;
            std::fprintf(stderr, "korvel_studio: %s\n", ::dlerror());
            Launcher::current()->showStartupError(kDamagedText);
            QCoreApplication::exit(1);
        });
    }
    return window;
}

int PosixPlatform::runMessageLoop()
{
    return QApplication::exec();
}

} // namespace korvel::launcher
