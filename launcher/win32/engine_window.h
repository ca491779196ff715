#pragma once

#include "engine_api.h"
#include "startup.h"
#include "win32_window.h"

#include <string>
#include <vector>

namespace korvel::launcher {

// The main window on Windows: starts the UI engine from the project, makes the engine's
// view its child content and shows itself.
class EngineWindow final : public Win32Window, public MainWindow
{
public:
    explicit EngineWindow(const EngineProject &project);
    ~EngineWindow() override;

    void setQuitOnClose(bool quit) override { Win32Window::setQuitOnClose(quit); }

protected:
    LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onCreated() override;
    void onDestroyed() override;

private:
    // The engine's entry points, found in the application library.
    struct Engine
    {
        KorvelEngineCreateFn create = nullptr;
        KorvelEngineCreateViewFn createView = nullptr;
        KorvelEngineRegisterPluginFn registerPlugin = nullptr;
        KorvelEngineHandleMessageFn handleMessage = nullptr;
        KorvelEngineReloadFontsFn reloadFonts = nullptr;
        KorvelEngineOnNextFrameFn onNextFrame = nullptr;
        KorvelEngineForceRedrawFn forceRedraw = nullptr;
        KorvelEngineDestroyFn destroy = nullptr;
    };

    bool loadEngine();
    void releaseViewController();

    EngineProject m_project;
    HMODULE m_library = nullptr;
    Engine m_engine;
    KorvelEngine *m_controller = nullptr;
};

} // namespace korvel::launcher
