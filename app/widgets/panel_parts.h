#pragma once

#include <QString>

class QLabel;
class QPushButton;

namespace korvel {

// A push button the theme draws by its `kind` ("ghost", "primary", …), found by its name.
QPushButton *kindButton(const QString &text, const QString &name, const char *kind = "ghost");
// A plain-text, wrapping label the theme draws by its `role` ("muted", "accent", …).
QLabel *roleLabel(const char *name, const char *role = nullptr);

} // namespace korvel
