#pragma once

#include <QWidget>

#include <memory>

namespace korvel {

class AuthState;
class Gate;

// The application root: the one AuthState of the run and the view that shows the gate.
class KorvelStudioApp : public QWidget
{
    Q_OBJECT
public:
    explicit KorvelStudioApp(QString serviceOrigin = {}, QWidget *parent = nullptr);
    ~KorvelStudioApp() override;

    AuthState &auth() const { return *m_auth; }
    Gate &gate() const { return *m_gate; }

protected:
    // The console may hold the window open to ask first (on air).
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<AuthState> m_auth;
    Gate *m_gate = nullptr;
};

} // namespace korvel
