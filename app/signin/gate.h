#pragma once

#include <QWidget>

class QStackedLayout;

namespace korvel {

class AuthState;

// Shows exactly one of: the start-up spinner, the sign-in screen, the console.
// Switching discards the previous screen with everything it holds.
class Gate : public QWidget
{
    Q_OBJECT
public:
    enum class Shown { Starting, SignIn, Console };

    explicit Gate(AuthState &auth, QWidget *parent = nullptr);
    Shown shown() const { return m_shown; }
    QWidget *current() const { return m_current; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void prepareSignIn();

    AuthState &m_auth;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_current = nullptr;
    // Built and styled while the session check runs, shown if it finds no session.
    QWidget *m_signInAhead = nullptr;
    Shown m_shown = Shown::Starting;
    bool m_built = false;
};

} // namespace korvel
