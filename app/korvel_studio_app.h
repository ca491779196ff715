#pragma once

#include <QMainWindow>

#include <memory>

namespace korvel {

class AuthState;
class Gate;

// The application root: the one AuthState of the run and the window that shows the gate.
class KorvelStudioApp : public QMainWindow
{
    Q_OBJECT
public:
    explicit KorvelStudioApp(QString serviceOrigin = {}, QWidget *parent = nullptr);
    ~KorvelStudioApp() override;

    AuthState &auth() const { return *m_auth; }
    Gate &gate() const { return *m_gate; }

private:
    std::unique_ptr<AuthState> m_auth;
    Gate *m_gate = nullptr;
};

} // namespace korvel
