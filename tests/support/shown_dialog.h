#pragma once

#include <QApplication>
#include <QDialog>
#include <QString>
#include <QWidget>

namespace korvel::test {

// The visible top-level dialog named `name` (any visible one when empty), or none.
template <typename T = QDialog>
T *shownDialog(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && (name.isEmpty() || widget->objectName() == name))
            if (auto *dialog = qobject_cast<T *>(widget))
                return dialog;
    }
    return nullptr;
}

} // namespace korvel::test
