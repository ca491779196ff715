#pragma once

#include <windows.h>

#include <string>

namespace korvel::launcher {

// A top-level window that is aware of the monitor's DPI, draws a dark title bar when the
// system asks apps to be dark, and hands its messages to virtual operations.
class Win32Window
{
public:
    Win32Window();
    virtual ~Win32Window();

    // Origin and size are logical; they are scaled by the DPI of the monitor nearest the
    // origin. True when the window exists and `onCreated` succeeded.
    bool create(const std::wstring &title, POINT origin, SIZE size);
    bool show();
    void setChildContent(HWND content);
    void setQuitOnClose(bool quit) { m_quitOnClose = quit; }
    RECT clientArea() const;
    HWND handle() const { return m_window; }
    void destroy();

protected:
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool onCreated() { return true; }
    virtual void onDestroyed() {}

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static void updateTheme(HWND window);

    HWND m_window = nullptr;
    HWND m_childContent = nullptr;
    bool m_quitOnClose = false;
};

} // namespace korvel::launcher
