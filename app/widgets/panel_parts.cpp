/*
 * Builds the small themed pieces that a board panel is assembled from: buttons, labels, thin bars,
 * headed columns and padded boxes. Each widget gets an object name, and those the theme draws in
 * several ways also get a dynamic property. The widgets are made without a parent, so the caller
 * has to put them in a layout, whose widget then owns them.
 */
#include "widgets/panel_parts.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvel {

QPushButton *kindButton(const QString &text, const QString &name, const char *kind)
{
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    b->setProperty("kind", kind);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel *roleLabel(const char *name, const char *role)
{
    auto *l = new QLabel;
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (role)
        l->setProperty("role", role);
    return l;
}

QProgressBar *thinBar(const char *name, int maximum)
{
    auto *bar = new QProgressBar;
    bar->setObjectName(QLatin1String(name));
    bar->setRange(0, maximum);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    return bar;
}

QVBoxLayout *panelColumn(QFrame *panel, const char *headingName, const QString &heading)
{
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QLabel *title = roleLabel(headingName, "sectionTitle");
    title->setText(heading);
    column->addWidget(title);
    return column;
}

QFrame *rowBox(const char *name, QLayout *inside)
{
    auto *frame = new QFrame;
    frame->setObjectName(QLatin1String(name));
    frame->setProperty("row", true);
    frame->setLayout(inside);
    inside->setContentsMargins(12, 10, 12, 10);
    return frame;
}

LiveBox liveBox(const char *prefix, const char *titleName)
{
    // The column goes onto the frame before the labels are added, so they become the frame's
    // children at once. A prefix of `scripture-live` names the text label `scripture-live-text`.
    auto *column = new QVBoxLayout;
    LiveBox live{rowBox(prefix, column), roleLabel(titleName, "accent"),
                 roleLabel((QByteArray(prefix) + "-text").constData())};
    column->addWidget(live.title);
    column->addWidget(live.text);
    return live;
}

} // namespace korvel
