#pragma once

#include "startup.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace korvel::launcher {

// The main window: hosts the view that the application library builds, filling the
// window. Closing it ends the message loop once the launcher has asked for that.
class EngineWindow final : public QWidget, public MainWindow
{
public:
    // Null when the application library cannot be loaded or gives no view; the reason
    // goes to standard error.
    static std::unique_ptr<EngineWindow> create(const EngineProject &project, const WindowFrame &frame);
    ~EngineWindow() override;

    void setQuitOnClose(bool quit) override { m_quitOnClose = quit; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    EngineWindow() = default;

    QPointer<QWidget> m_view;
    bool m_quitOnClose = false;
};

} // namespace korvel::launcher
