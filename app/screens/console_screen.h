#pragma once

#include <QWidget>

#include <QCoroTask>

class QLabel;

namespace korvel {

class AuthState;

// The operator's console. For now it shows who is signed in and signs out; the desk,
// the broadcast bar and the content panels are built on this screen.
class ConsoleScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ConsoleScreen(AuthState &auth, QWidget *parent = nullptr);

    QCoro::Task<> _signOut();

private:
    AuthState &m_auth;
    QLabel *m_status = nullptr;
};

} // namespace korvel
