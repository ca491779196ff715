/*
 * Makes buttons and labels that carry an object name and a dynamic property for style rules to
 * match; they have no parent until a layout or the caller gives one.
 */
#include "widgets/panel_parts.h"

#include <QLabel>
#include <QPushButton>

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

} // namespace korvel
