#pragma once

#include <QWidget>

#include <QCoroTask>

#include <memory>

class QLabel;

namespace korvel {

class AuthState;
class ConsoleController;

// The operator's console. For now it shows who is signed in, the console's status and
// error lines and its notices, and signs out; the desk, the broadcast bar and the
// content panels are built on this screen.
class ConsoleScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ConsoleScreen(AuthState &auth, QWidget *parent = nullptr);
    ~ConsoleScreen() override;

    ConsoleController &controller() const { return *m_controller; }
    QCoro::Task<> _signOut();

private:
    void refresh();

    AuthState &m_auth;
    std::unique_ptr<ConsoleController> m_controller;
    QLabel *m_status = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_notice = nullptr;
};

} // namespace korvel
