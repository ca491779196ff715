#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

class QWidget;

namespace korvel {

// A modal question with `cancelLabel` then `acceptLabel`; true only when the operator
// presses the accept button.
QCoro::Task<bool> askToConfirm(QString title, QString text, QString cancelLabel, QString acceptLabel,
                               QWidget *parent = nullptr);

// Asks for a line of text, `suggested` filled in and selected, under the heading `title`
// and the words `text`; none when the operator cancels.
QCoro::Task<std::optional<QString>> askForText(QString title, QString text, QString suggested, QString acceptLabel,
                                               QWidget *parent = nullptr);

// Shows `text` selectable with Copy (to the clipboard) and Close; completes when it closes.
QCoro::Task<> showShareDialog(QString text, QWidget *parent = nullptr);

} // namespace korvel
