#pragma once

#include <QString>

class QFrame;
class QLabel;
class QLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace korvel {

// A push button the theme draws by its `kind` ("ghost", "primary", …), found by its name.
QPushButton *kindButton(const QString &text, const QString &name, const char *kind = "ghost");
// A plain-text, wrapping label the theme draws by its `role` ("muted", "accent", …).
QLabel *roleLabel(const char *name, const char *role = nullptr);
// A thin bar without text, from 0 to `maximum`: a level or a download's progress.
QProgressBar *thinBar(const char *name, int maximum);

// A board panel's column, headed by its section title ("SCRIPTURE", "SONG").
QVBoxLayout *panelColumn(QFrame *panel, const char *headingName, const QString &heading);
// A box in a board panel's column, drawn as a row; `inside` takes the box's padding.
QFrame *rowBox(const char *name, QLayout *inside);
// What a board has on the listen page: its title in the accent colour over its text.
struct LiveBox {
    QFrame *frame;
    QLabel *title;
    QLabel *text;
};
LiveBox liveBox(const char *prefix, const char *titleName);

} // namespace korvel
