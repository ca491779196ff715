#pragma once

#include "console/studio_tour.h"
#include "widgets/glyphs.h"

#include <QAbstractButton>
#include <QColor>

#include <functional>

class QVariantAnimation;

namespace korvel {

// A tappable card naming a workspace. Selected, it is filled with its accent (or, in
// alert style, outlined in red over a translucent fill); unselected, dark and outlined.
class StudioModeCard : public QAbstractButton
{
    Q_OBJECT
public:
    StudioModeCard(const QString &title, const QString &subtitle, Glyph glyph, const QColor &accent,
                   bool alertStyle, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return {214, 58}; }
    // As narrow as the icon and the widest title of its row; the subtitle is cut first.
    QSize minimumSizeHint() const override;
    void setTitleRoom(const QString &widestTitle) { m_titleRoom = widestTitle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_subtitle;
    QString m_titleRoom;
    Glyph m_glyph;
    QColor m_accent;
    bool m_alert;
    bool m_selected = false;
    qreal m_selection = 0; // 0 unselected .. 1 selected, animated
    QVariantAnimation *m_animation;
};

// The two workspace cards of the top bar.
class StudioModeSwitcher : public QWidget
{
    Q_OBJECT
public:
    explicit StudioModeSwitcher(std::function<void(StudioWorkspace)> onChange, QWidget *parent = nullptr);
    void setWorkspace(StudioWorkspace workspace);

private:
    StudioModeCard *m_live;
    StudioModeCard *m_advance;
};

} // namespace korvel
