#pragma once

#include "startup.h"

#include <QApplication>

#include <functional>
#include <future>
#include <memory>

namespace korvel::launcher {

// The launcher on Linux: XDG folders, crash signals and Qt's message box and windows.
class PosixPlatform final : public StartupPlatform
{
public:
    // Qt keeps `argc` and `argv`: they must outlive this object.
    PosixPlatform(int &argc, char **argv);
    ~PosixPlatform() override;

    const Installation &installation() const override;
    void installCrashHandler() override;
    void attachConsole() override {} // a terminal, when there is one, is already ours
    std::filesystem::path executableFolder() override;
    std::filesystem::path localDataFolder() override;
    LocalTime localTime() override;
    void showErrorBox(const std::string &text) override;
    void startLoading(const EngineProject &project) override;
    void beginUi() override;
    std::unique_ptr<MainWindow> createMainWindow(const EngineProject &project, const WindowFrame &frame) override;
    int runMessageLoop() override;
    void endUi() override {}

    // Makes the application object when one is needed; a plain QApplication unless set
    // (the start-up benchmark times the launcher with an application that watches paints).
    std::function<std::unique_ptr<QApplication>(int &argc, char **argv)> makeApplication;

private:
    // False without a display: boxes then go to standard error only.
    bool ensureApplication();

    int &m_argc;
    char **m_argv;
    std::unique_ptr<QApplication> m_application;
    std::future<void> m_libraryLoaded;
};

} // namespace korvel::launcher
