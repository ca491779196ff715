/*
 * Puts the UI engine's view inside a native window. Win32Window::create calls onCreated once the
 * handle exists; it loads the application library, starts the engine, creates the view and makes
 * it the child content. From then on window messages are offered to the engine first and fall back
 * to the base class. Teardown comes through onDestroyed, which shuts the engine down, and can run
 * more than once for the same window.
 */
#include "engine_window.h"

#include <array>

namespace korvel::launcher {

namespace {

// In the order the engine expects them.
constexpr std::array kPlugins = {"webrtc", "audio_playback", "share", "speech_recognition", "url_launcher"};

// Gives null when the library has no export of that name, so callers must test the result.
template<typename Fn>
Fn entry(HMODULE library, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(library, name)));
}

} // namespace

EngineWindow::EngineWindow(const EngineProject &project)
    : m_project(project)
{
}

EngineWindow::~EngineWindow()
{
    // Runs here, while the object is still an EngineWindow: once the base destructor starts, its
    // destroy() no longer reaches the onDestroyed override.
    releaseViewController();
    destroy();
}

bool EngineWindow::loadEngine()
{
    if (m_library)
        return true;
    // The library stays loaded for the rest of the process: its code may still be on a
    // thread of the engine when the view is gone.
    m_library = LoadLibraryExW(m_project.applicationLibrary.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_library)
        return false;
    m_engine.create = entry<KorvelEngineCreateFn>(m_library, "KorvelEngineCreate");
    m_engine.createView = entry<KorvelEngineCreateViewFn>(m_library, "KorvelEngineCreateView");
    m_engine.registerPlugin = entry<KorvelEngineRegisterPluginFn>(m_library, "KorvelEngineRegisterPlugin");
    m_engine.handleMessage = entry<KorvelEngineHandleMessageFn>(m_library, "KorvelEngineHandleMessage");
    m_engine.reloadFonts = entry<KorvelEngineReloadFontsFn>(m_library, "KorvelEngineReloadSystemFonts");
    m_engine.onNextFrame = entry<KorvelEngineOnNextFrameFn>(m_library, "KorvelEngineOnNextFrame");
    m_engine.forceRedraw = entry<KorvelEngineForceRedrawFn>(m_library, "KorvelEngineForceRedraw");
    m_engine.destroy = entry<KorvelEngineDestroyFn>(m_library, "KorvelEngineDestroy");
    // Only these three are required. The other entry points may be null and are tested before each
    // use.
    return m_engine.create && m_engine.createView && m_engine.destroy;
}

bool EngineWindow::onCreated()
{
    if (!Win32Window::onCreated())
        return false;
    const RECT frame = clientArea();
    releaseViewController();
    if (!loadEngine())
        return false;

    // absolute() resolves against the current working folder, so that must already be the
    // executable's folder.
    const std::filesystem::path assets = std::filesystem::absolute(m_project.assetsFolder);
    const std::filesystem::path icu = std::filesystem::absolute(m_project.icuDataFile);
    const std::filesystem::path library = std::filesystem::absolute(m_project.applicationLibrary);
    std::vector<const char *> arguments;
    for (const std::string &argument : m_project.arguments)
        arguments.push_back(argument.c_str());
    // Holds only pointers into the locals above and into m_project's strings, so they must all
    // stay alive and unchanged through the create call.
    const KorvelEngineProject project{assets.c_str(), icu.c_str(), library.c_str(), int(arguments.size()),
                                      arguments.data()};
    m_controller = m_engine.create(&project);
    if (!m_controller)
        return false;
    HWND view = m_engine.createView(m_controller, handle(), frame.right - frame.left, frame.bottom - frame.top);
    if (!view) {
        // A running engine without a view is of no use; releasing it also clears m_controller, so
        // later messages go straight to the base class.
        releaseViewController();
        return false;
    }
    if (m_engine.registerPlugin) {
        for (const char *plugin : kPlugins)
            m_engine.registerPlugin(m_controller, plugin);
    }
    setChildContent(view);
    show();
    if (m_engine.onNextFrame) {
        // The lambda captures nothing, so it converts to a plain C callback. Its context is the
        // window handle, not this object, so a late call does not touch a destroyed EngineWindow.
        m_engine.onNextFrame(
            m_controller, [](void *window) { ShowWindow(static_cast<HWND>(window), SW_SHOWNORMAL); }, handle());
    }
    // Requested after the callback is registered, so the frame it leads to finds the callback in
    // place.
    if (m_engine.forceRedraw)
        m_engine.forceRedraw(m_controller);
    return true;
}

void EngineWindow::onDestroyed()
{
    releaseViewController();
    Win32Window::onDestroyed();
}

void EngineWindow::releaseViewController()
{
    // The null check makes repeated calls harmless: the destructor, destroy() and WM_DESTROY can
    // each get here.
    if (m_controller) {
        m_engine.destroy(m_controller);
        m_controller = nullptr;
    }
}

LRESULT EngineWindow::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Messages sent while the window is being created arrive before m_controller is set and skip
    // the engine.
    if (m_controller && m_engine.handleMessage) {
        LRESULT result = 0;
        if (m_engine.handleMessage(m_controller, window, message, wparam, lparam, &result))
            return result;
    }
    // Does not return: the base class still gets the message after the fonts are reloaded.
    if (message == WM_FONTCHANGE && m_controller && m_engine.reloadFonts)
        m_engine.reloadFonts(m_controller);
    return Win32Window::handleMessage(window, message, wparam, lparam);
}

} // namespace korvel::launcher
