#pragma once

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvel {

class AuthState;

// The sign-in card shown whenever no session is open.
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(AuthState &auth, QWidget *parent = nullptr);

    bool submitting() const { return m_submitting; }
    const std::optional<QString> &localError() const { return m_localError; }

    QCoro::Task<> _submit();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    AuthState &m_auth;
    bool m_submitting = false;
    std::optional<QString> m_localError;
    bool m_errorShown = true; // false once the operator edits the form after a refusal

    QLineEdit *m_email = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_button = nullptr;
};

} // namespace korvel
