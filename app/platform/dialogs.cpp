#include "platform/dialogs.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvel {
namespace {

// The button has no parent yet. It gets one when the row is added to the dialog's layout, and the
// dialog then owns it.
QPushButton *addButton(QHBoxLayout *row, const QString &text, const char *name)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    row->addWidget(button);
    return button;
}

// Opens without a nested event loop, so the caller's coroutine just waits. A dialog
// destroyed with its parent never finishes, and its waiter is then never resumed.
QCoro::Task<int> run(QDialog *dialog)
{
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // Deletion is deferred because the coroutine can resume from within the dialog's own finished
    // signal, where deleting it directly would destroy an object still in use.
    dialog->deleteLater();
    co_return result;
}

// A question in the console's own style: the question as a heading, the words under it,
// then whatever the caller adds and the row of buttons it fills.
struct Question {
    QDialog *dialog;
    QVBoxLayout *layout;
    QHBoxLayout *buttons;
};

Question question(const QString &title, const QString &text, QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("confirm-dialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(10);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("confirm-title"));
    heading->setProperty("role", "heading");
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *message = new QLabel(text);
    message->setObjectName(QStringLiteral("confirm-text"));
    message->setProperty("role", "muted");
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    layout->addWidget(message);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch();
    return {dialog, layout, row};
}

} // namespace

QCoro::Task<bool> askToConfirm(QString title, QString text, QString cancelLabel, QString acceptLabel,
                               QWidget *parent)
{
    const Question q = question(title, text, parent);
    q.layout->addSpacing(8);
    QPushButton *cancel = addButton(q.buttons, cancelLabel, "confirm-cancel");
    QPushButton *accept = addButton(q.buttons, acceptLabel, "confirm-accept");
    // The safe choice plain and first, the one that cannot be undone red.
    cancel->setProperty("kind", "ghost");
    accept->setProperty("kind", "danger");
    q.layout->addLayout(q.buttons);
    // Enter must not confirm by accident: the question usually guards something that cannot be undone.
    cancel->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, q.dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, q.dialog, &QDialog::accept);
    co_return co_await run(q.dialog) == QDialog::Accepted;
}

QCoro::Task<std::optional<QString>> askForText(QString title, QString text, QString suggested, QString acceptLabel,
                                               QWidget *parent)
{
    const Question q = question(title, text, parent);
    auto *field = new QLineEdit(suggested);
    field->setObjectName(QStringLiteral("confirm-field"));
    field->selectAll();
    q.layout->addWidget(field);
    q.layout->addSpacing(8);
    QPushButton *cancel = addButton(q.buttons, QStringLiteral("Cancel"), "confirm-cancel");
    QPushButton *accept = addButton(q.buttons, acceptLabel, "confirm-accept");
    cancel->setProperty("kind", "ghost");
    accept->setProperty("kind", "primary");
    q.layout->addLayout(q.buttons);
    // Nothing is lost by going on: Enter accepts what is typed.
    accept->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, q.dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, q.dialog, &QDialog::accept);
    // Read before the dialog goes: it is deleted once it has finished.
    QString typed;
    QObject::connect(q.dialog, &QDialog::accepted, q.dialog, [&typed, field] { typed = field->text(); });
    if (co_await run(q.dialog) != QDialog::Accepted)
        co_return std::nullopt;
    co_return typed.trimmed();
}

QCoro::Task<> showShareDialog(QString text, QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("share-dialog"));
    dialog->setWindowTitle(QStringLiteral("Share"));
    auto *layout = new QVBoxLayout(dialog);
    auto *shown = new QLabel(text);
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(shown);
    auto *row = new QHBoxLayout;
    row->addStretch();
    QPushButton *copy = addButton(row, QStringLiteral("Copy"), "share-copy");
    QPushButton *close = addButton(row, QStringLiteral("Close"), "share-close");
    layout->addLayout(row);
    // The lambda holds its own copy of the text. Copy does not close the dialog, so it can be
    // pressed again.
    QObject::connect(copy, &QPushButton::clicked, dialog, [text] { QGuiApplication::clipboard()->setText(text); });
    // The result is not looked at here, so closing with Escape ends the wait just the same.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    co_await run(dialog);
}

} // namespace korvel
