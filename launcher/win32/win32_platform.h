#pragma once

#include "startup.h"

namespace korvel::launcher {

// The launcher on Windows: the user's local application data, the unhandled-exception
// filter, the parent's console, MessageBoxW and the engine's main window.
class Win32Platform final : public StartupPlatform
{
public:
    const Installation &installation() const override;
    void installCrashHandler() override;
    void attachConsole() override;
    std::filesystem::path executableFolder() override;
    std::filesystem::path localDataFolder() override;
    LocalTime localTime() override;
    void showErrorBox(const std::string &text) override;
    void beginUi() override;
    std::unique_ptr<MainWindow> createMainWindow(const EngineProject &project, const WindowFrame &frame) override;
    int runMessageLoop() override;
    void endUi() override;
};

// UTF-16 to UTF-8; empty when the text is not valid UTF-16.
std::string toUtf8(const wchar_t *text);

} // namespace korvel::launcher
