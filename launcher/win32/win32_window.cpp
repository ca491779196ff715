/*
 * Wraps one top-level window and routes its messages to a C++ object. create passes the object
 * through CreateWindowW, windowProc stores it in the window's user data on WM_NCCREATE, and later
 * messages go to the virtual handleMessage. Subclasses build and release their content in
 * onCreated and onDestroyed. The window class is shared: it is registered on first use, and a
 * count of live objects tells when to unregister it.
 */
#include "win32_window.h"

#include "resource.h"

#include <dwmapi.h>

namespace korvel::launcher {

namespace {

constexpr wchar_t kWindowClass[] = L"ENGINE_RUNNER_WIN32_WINDOW";
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";
// Older SDK headers lack the name; the value is the documented one.
constexpr DWORD kUseImmersiveDarkMode = 20;

// Counts Win32Window objects, not open windows: an object counts even before create and after its
// window has closed.
int g_liveWindows = 0;
bool g_classRegistered = false;

UINT dpiForMonitor(HMONITOR monitor)
{
    // Shcore's GetDpiForMonitor exists from Windows 8.1; older systems are 96 DPI to us.
    using GetDpiForMonitorFn = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
    // Looked up once, on the first call; Shcore is kept loaded because the pointer refers into it.
    static const auto getDpi = [] {
        HMODULE shcore = LoadLibraryW(L"Shcore.dll");
        return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                            reinterpret_cast<void *>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 96, y = 96;
    if (getDpi && SUCCEEDED(getDpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)))
        return x;
    return 96;
}

} // namespace

Win32Window::Win32Window()
{
    ++g_liveWindows;
}

Win32Window::~Win32Window()
{
    // Lowered before destroy(), so the last object sees zero there and unregisters the class.
    // Virtual calls from here reach only this class's onDestroyed, so a subclass with cleanup must
    // call destroy() in its own destructor.
    --g_liveWindows;
    destroy();
}

bool Win32Window::create(const std::wstring &title, POINT origin, SIZE size)
{
    // Lets the same object be used again: any earlier window goes first.
    destroy();
    if (!g_classRegistered) {
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = windowProc;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(KORVEL_ICON_ID));
        windowClass.lpszClassName = kWindowClass;
        g_classRegistered = RegisterClassW(&windowClass) != 0;
    }

    const HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
    // At 144 DPI the scale is 1.5, so an origin of 10 becomes 15 and a size of 1280 by 720 becomes
    // 1920 by 1080.
    const double scale = dpiForMonitor(monitor) / 96.0;
    // The last argument carries this object to windowProc, which sets m_window before the call
    // returns. The style lacks WS_VISIBLE, so the window stays hidden until show().
    HWND window = CreateWindowW(kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, int(origin.x * scale),
                                int(origin.y * scale), int(size.cx * scale), int(size.cy * scale), nullptr,
                                nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    updateTheme(window);
    // If this fails the window still exists; destroy() or the destructor removes it.
    return onCreated();
}

bool Win32Window::show()
{
    // ShowWindow tells whether the window was visible before, so the first call gives false even
    // though it worked.
    return ShowWindow(m_window, SW_SHOWNORMAL);
}

void Win32Window::setChildContent(HWND content)
{
    // Remembered so that later size and activation messages can resize and focus it.
    m_childContent = content;
    SetParent(content, m_window);
    const RECT frame = clientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(content);
}

RECT Win32Window::clientArea() const
{
    RECT frame{};
    GetClientRect(m_window, &frame);
    return frame;
}

void Win32Window::destroy()
{
    // Comes before DestroyWindow, so content is released while its parent window still exists.
    onDestroyed();
    if (m_window) {
        // Sends WM_DESTROY before it returns, which enters destroy() again; onDestroyed must
        // therefore tolerate repeated calls.
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (g_liveWindows == 0 && g_classRegistered) {
        UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
        g_classRegistered = false;
    }
}

LRESULT CALLBACK Win32Window::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(create->lpCreateParams);
        // Messages that arrive before this one find no object and get the default handling below.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Lets the caption and frame follow the DPI; older systems do without.
        using EnableScalingFn = BOOL(WINAPI *)(HWND);
        if (HMODULE user32 = LoadLibraryW(L"User32.dll")) {
            if (auto enable = reinterpret_cast<EnableScalingFn>(
                    reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling"))))
                enable(window);
            // Balances the LoadLibraryW above; User32 itself stays loaded, since the program uses
            // it directly.
            FreeLibrary(user32);
        }
        // Set this early so that handlers running inside CreateWindowW can already use the handle.
        self->m_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->handleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // The window is already being destroyed; clearing the handle keeps destroy() from calling
        // DestroyWindow on it again.
        m_window = nullptr;
        destroy();
        if (m_quitOnClose)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // The system supplies a rectangle suited to the new DPI. Applying it also changes the
        // size, and the resulting WM_SIZE refits the child.
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (m_childContent) {
            const RECT frame = clientArea();
            MoveWindow(m_childContent, frame.left, frame.top, frame.right - frame.left,
                       frame.bottom - frame.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        // Keyboard input belongs to the content, so the frame passes the focus on.
        if (m_childContent)
            SetFocus(m_childContent);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        updateTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

void Win32Window::updateTheme(HWND window)
{
    DWORD lightTheme = 1;
    DWORD size = sizeof lightTheme;
    // When the value is missing or is not a DWORD, the caption keeps its present look.
    if (RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kLightThemeValue, RRF_RT_REG_DWORD, nullptr, &lightTheme,
                     &size)
        != ERROR_SUCCESS)
        return;
    // The registry value says whether light is on, so it is inverted: 0 gives a dark caption and 1
    // a light one.
    const BOOL dark = lightTheme == 0;
    DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);
}

} // namespace korvel::launcher
