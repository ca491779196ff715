/*
 * Shows the console's top bar from one value, TopBarInputs, and reports what the operator does
 * through TopBarCallbacks. Each setInputs first writes the ticking texts straight into their
 * widgets, then compares the rest with the inputs shown last and stops there when nothing else
 * changed. Otherwise it updates the widgets the constructor made and lets fitToWidth drop parts
 * until the layout's size hint fits the window; a resize runs the same fitting. The clocks measure
 * and paint their own digits in equal cells inside a fixed box, which is what lets them tick
 * without a new layout.
 */
#include "screens/console_top_bar.h"

#include "theme/studio_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"
#include "widgets/studio_mode_cards.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace korvel {

namespace {

// The stream selector opens like SOURCE and HEADPHONES do, and shows it with their chevron.
class ChevronComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;

protected:
    // Paints in two passes: the style draws the frame and the elided title, then a second painter
    // strokes the chevron over them.
    void paintEvent(QPaintEvent *) override
    {
        // The title is elided to the room the selector has, not cut by the frame.
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect text = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // Only the copy in the style option is shortened. The item keeps its full title, so the
        // open list and the tooltip still have it.
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, text.width() - 4);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        // A widget takes one active painter at a time, so this one must end before the next begins
        // on the same widget.
        painter.end();
        const StudioTheme &theme = StudioTheme::dark();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(isEnabled() ? theme.muted : theme.hairline, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The chevron's middle lies 16 px from the right edge. In a selector 200 wide and 30 high
        // it is (184, 16), and the stroke runs (180, 14), (184, 18), (188, 14).
        const QPointF c(width() - 16, height() / 2.0 + 1);
        const QPointF chevron[] = {c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)};
        p.drawPolyline(chevron, 3);
    }
};

// Red and bold, as what is on air or being recorded is drawn.
void inkAsLive(QWidget *widget, int pixelSize = 0)
{
    // Only the text colour of the widget's own palette is replaced. TabularClock paints with that
    // same WindowText role, so this works for the clocks as it does for labels.
    QPalette ink = widget->palette();
    ink.setColor(QPalette::WindowText, StudioTheme::dark().error);
    widget->setPalette(ink);
    QFont font = widget->font();
    // The default of 0 keeps the size the widget already has.
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(true);
    // On a TabularClock the new font arrives as a FontChange event, and its box is measured again
    // in bold. That is why the ink may be applied after the clock was built.
    widget->setFont(font);
}

// Compares what the selector shows, uuid and title, in order. Lists of different length differ,
// because std::equal is given both ends.
bool sameStreams(const QList<StreamSummary> &a, const QList<StreamSummary> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const StreamSummary &x, const StreamSummary &y) {
        return x.uuid == y.uuid && x.title == y.title;
    });
}
} // namespace

TabularClock::TabularClock(const QString &widest, QWidget *parent, Qt::Alignment align)
    : QWidget(parent)
    , m_widest(widest)
    , m_align(align)
{
    // The box has its size before the first text is set, so that text moves nothing.
    reserve();
}

// Digits count as wide as "0", and other characters as their own width plus 2. With a zero of 8 px
// and a colon of 3 px, "00:00:00" takes 6 × 8 + 2 × 5 = 58. paintEvent steps by the same cells, so
// the two rules must change together.
int TabularClock::textWidth(const QString &text) const
{
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QChar c : text)
        width += c.isDigit() ? metrics.horizontalAdvance(QStringLiteral("0")) : metrics.horizontalAdvance(c) + 2;
    return width;
}

// Has to run again whenever the font or the widest text changes, since the fixed size is computed
// from both.
void TabularClock::reserve()
{
    // Fixed both ways: a new time then asks no layout for room.
    setFixedSize(textWidth(m_widest) + 2, fontMetrics().height());
}

void TabularClock::changeEvent(QEvent *event)
{
    // The box was measured with the old font, and a larger or bolder one would be cut.
    if (event->type() == QEvent::FontChange)
        reserve();
    QWidget::changeEvent(event);
}

void TabularClock::setText(const QString &text)
{
    // The same text again costs no repaint.
    if (text == m_text)
        return;
    m_text = text;
    // The text is painted by hand, so the accessible name is what a screen reader gets.
    setAccessibleName(text);
    // A clock past the widest it was given (the first hour) takes the room once.
    if (textWidth(text) > textWidth(m_widest)) {
        // The longer text becomes the new measure and the box does not shrink again. A clock built
        // for "00:00" grows once at "1:00:00", and the following seconds fit.
        m_widest = text;
        reserve();
    }
    update();
}

void TabularClock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    const int digit = metrics.horizontalAdvance(QStringLiteral("0"));
    // Without AlignLeft the text is centred in the box: 58 px of text in a box of 60 starts at 1.
    int x = m_align & Qt::AlignLeft ? 0 : (width() - textWidth(m_text)) / 2;
    for (const QChar c : m_text) {
        const int cell = c.isDigit() ? digit : metrics.horizontalAdvance(c) + 2;
        p.drawText(QRect(x, 0, cell, height()), Qt::AlignCenter, QString(c));
        x += cell;
    }
}

// Makes the widgets once; setInputs later only fills, shows and hides them. The callbacks are
// called without a check, so the caller must set all five.
TopBar::TopBar(TopBarCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
{
    const StudioTheme &theme = StudioTheme::dark();
    setObjectName(QStringLiteral("console-top-bar"));

    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // fits itself to the window
    auto *logo = new QLabel(this);
    m_logo = logo;
    logo->setObjectName(QStringLiteral("console-logo"));
    const QPixmap brand(assetPath(QStringLiteral("brand/korvel-logo.png")));
    if (!brand.isNull()) {
        // The logo is scaled in device pixels and then marked with the ratio, so it stays sharp.
        // At a ratio of 1.5 it is 42 pixels high and is laid out as 28.
        const qreal dpr = devicePixelRatioF();
        QPixmap scaled = brand.scaledToHeight(int(28 * dpr), Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        logo->setPixmap(scaled);
    } else {
        logo->setText(QStringLiteral("Korvel Studio"));
    }

    m_switcher = new StudioModeSwitcher([this](StudioWorkspace w) { m_callbacks.onWorkspace(w); }, this);

    m_organisation = new ElidedLabel(1, this);
    m_organisation->setObjectName(QStringLiteral("studio-org-name"));
    m_organisation->setProperty("role", "heading");

    m_streams = new ChevronComboBox(this);
    // Gives way like the organisation's name when the bar is full (a recording, a narrow window).
    m_streams->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The size hint is made for about ten characters, not for the longest title. showStreams sets
    // how far the selector may grow beyond it.
    m_streams->setMinimumContentsLength(10);
    m_streams->setObjectName(QStringLiteral("studio-stream-select"));
    m_streams->setToolTip(QStringLiteral("Stream"));
    // QComboBox sends activated only for a choice the operator makes, so the setCurrentIndex in
    // setInputs does not come back as a selection.
    connect(m_streams, &QComboBox::activated, this, [this](int index) {
        const QString uuid = m_streams->itemData(index).toString();
        if (!uuid.isEmpty())
            m_callbacks.onSelectStream(uuid);
    });

    m_upgrade = new QPushButton(QStringLiteral("Upgrade"), this);
    m_upgrade->setObjectName(QStringLiteral("studio-upgrade"));
    m_upgrade->setProperty("kind", "accent");
    connect(m_upgrade, &QPushButton::clicked, this, [this] { m_callbacks.onUpgrade(); });

    m_badge = new QWidget(this);
    m_badge->setObjectName(QStringLiteral("studio-badge"));
    m_badge->setAttribute(Qt::WA_StyledBackground);
    m_dot = new QWidget(m_badge);
    m_dot->setObjectName(QStringLiteral("studio-badge-dot"));
    m_dot->setAttribute(Qt::WA_StyledBackground);
    m_dot->setFixedSize(10, 10);
    m_badgeText = new QLabel(m_badge);
    m_badgeText->setObjectName(QStringLiteral("studio-badge-text"));
    m_clock = new TabularClock(QStringLiteral("00:00:00"), m_badge);
    m_clock->setObjectName(QStringLiteral("studio-clock"));
    inkAsLive(m_clock, 14);
    m_badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *badgeRow = new QHBoxLayout(m_badge);
    badgeRow->setContentsMargins(12, 6, 12, 6);
    badgeRow->setSpacing(8);
    badgeRow->addStretch(1);
    badgeRow->addWidget(m_dot);
    badgeRow->addWidget(m_badgeText);
    badgeRow->addWidget(m_clock);
    badgeRow->addStretch(1);
    // The badge keeps its place and size in every state, so going live, pausing and the
    // hours on the clock move nothing in the bar.
    m_badgeText->setText(QStringLiteral("ON AIR"));
    // Measured while the longer state is in place, the words and the clock together. "PAUSED"
    // later has to fit in this same width.
    m_badge->setFixedWidth(m_badge->sizeHint().width());
    for (QWidget *w : std::initializer_list<QWidget *>{m_badge, m_clock}) {
        QSizePolicy kept = w->sizePolicy();
        // A layout normally gives away the room of a hidden widget. With this a hidden badge still
        // counts in the bar's size hint, which fitToWidth measures.
        kept.setRetainSizeWhenHidden(true);
        w->setSizePolicy(kept);
    }

    // Its clock, too, ticks in a box of its own without laying the bar out.
    m_recording = new QWidget(this);
    m_recording->setObjectName(QStringLiteral("studio-recording"));
    m_recording->setToolTip(QStringLiteral("Recording the program to your Music folder"));
    m_recording->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *recordingRow = new QHBoxLayout(m_recording);
    recordingRow->setContentsMargins(0, 0, 0, 0);
    recordingRow->setSpacing(4);
    auto *mark = new QLabel(QStringLiteral("● REC"), m_recording);
    m_recordingClock = new TabularClock(QStringLiteral("00:00"), m_recording, Qt::AlignLeft);
    m_recordingClock->setObjectName(QStringLiteral("studio-recording-clock"));
    m_recordingRoom = new QLabel(m_recording);
    for (QWidget *part : std::initializer_list<QWidget *>{mark, m_recordingClock, m_recordingRoom}) {
        inkAsLive(part);
        recordingRow->addWidget(part);
    }
    m_recording->hide();

    auto *tour = new QPushButton(glyphIcon(Glyph::help, theme.text), QStringLiteral("Studio tour"), this);
    m_tour = tour;
    tour->setToolTip(QStringLiteral("Studio tour"));
    tour->setObjectName(*StudioTourTargets::of(StudioTourAnchor::tourButton));
    tour->setProperty("kind", "ghost");
    connect(tour, &QPushButton::clicked, this, [this] { m_callbacks.onTour(); });

    auto *version = new QLabel(QStringLiteral("v") + QStringLiteral(KORVEL_VERSION), this);
    m_version = version;
    version->setObjectName(QStringLiteral("studio-version"));
    version->setProperty("role", "muted");
    version->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_user = new ElidedLabel(1, this);
    m_user->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_user->setObjectName(QStringLiteral("console-user"));

    auto *signOut = new QPushButton(QStringLiteral("Sign out"), this);
    signOut->setObjectName(QStringLiteral("console-sign-out"));
    signOut->setProperty("kind", "ghost");
    connect(signOut, &QPushButton::clicked, this, [this] { m_callbacks.onSignOut(); });

    for (QPushButton *button : {m_upgrade, tour, signOut})
        button->setCursor(Qt::PointingHandCursor);

    auto *row = new QHBoxLayout(this);
    // The bar gives way (fitToWidth) rather than widening the window.
    row->setSizeConstraint(QLayout::SetNoConstraint);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    row->addWidget(logo);
    row->addSpacing(4);
    row->addWidget(m_switcher);
    row->addSpacing(4);
    // The organisation and the operator's name give way first when the window narrows.
    row->addWidget(m_organisation);
    // The selector takes the room first, up to its longest title.
    row->addWidget(m_streams, 1);
    // The selector's stretch of 1 gets spare width before this spacer. The spacer takes what is
    // left past the selector's maximum, or when the selector is hidden, and keeps the following
    // widgets to the right.
    row->addStretch(0);
    row->addWidget(m_upgrade);
    row->addWidget(m_badge);
    row->addWidget(m_recording);
    row->addWidget(tour);
    row->addWidget(version);
    row->addWidget(m_user);
    row->addWidget(signOut);

    // Hidden until the first setInputs. No inputs have been shown by then, so that call goes
    // through the whole update.
    m_organisation->hide();
    m_streams->hide();
    m_upgrade->hide();
    m_badge->hide();
}

void TopBar::showStreams(const QList<StreamSummary> &streams)
{
    // Filling the selector again would drop its current item and disturb an open list, so it is
    // done only for a list that differs.
    if (sameStreams(streams, m_shownStreams))
        return;
    m_shownStreams = streams;
    const QFontMetrics metrics(m_streams->font());
    // After this the box picks its first new item as current by itself. setInputs therefore sets
    // the index after calling showStreams.
    m_streams->clear();
    int widest = 0;
    for (const StreamSummary &stream : streams) {
        m_streams->addItem(stream.title, stream.uuid);
        m_streams->setItemData(m_streams->count() - 1, stream.title, Qt::ToolTipRole);
        widest = std::max(widest, metrics.horizontalAdvance(stream.title));
    }
    // Grows to the longest title where the bar has room, with the frame and chevron around it.
    QStyleOptionComboBox option;
    // Asks the style how much of a trial box 400 px wide is left for text; the remainder is frame
    // and chevron. If the field is 370 wide, that makes 400 − 370 + 8 = 38, and a longest title of
    // 250 allows a width of 288.
    option.initFrom(m_streams);
    option.rect = QRect(0, 0, 400, m_streams->height());
    const QRect field = m_streams->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, m_streams);
    const int chrome = option.rect.width() - field.width() + 8;
    // The maximum is held at or above the minimum hint, so short titles do not squeeze the
    // selector.
    m_streams->setMaximumWidth(std::max(m_streams->minimumSizeHint().width(), widest + chrome));
}

// Expects the complete state on each call, not a change to it. The clocks and the badge's tooltip
// are written first, because the early return below skips everything else.
void TopBar::setInputs(const TopBarInputs &in)
{
    m_clock->setText(in.clock);
    m_recordingClock->setText(in.recordingClock);
    m_badge->setToolTip(in.onAir ? in.badgeTip : QString());
    // The clock ticks each second on air and the link's figures change as often: those
    // alone must not lay the bar out again.
    TopBarInputs rest = in;
    // The fast-changing fields are overwritten with the values shown last, so the comparison
    // ignores them. When only the clock went from 00:00:07 to 00:00:08, the copy equals m_shown
    // and the call ends there.
    if (m_shown) {
        rest.clock = m_shown->clock;
        rest.badgeTip = m_shown->badgeTip;
        if (!in.recordingClock.isEmpty() && !m_shown->recordingClock.isEmpty())
            rest.recordingClock = m_shown->recordingClock; // only shown or hidden lays it out
    }
    // An empty m_shown equals no inputs, so the first call gets past this.
    if (rest == m_shown) {
        m_shown = in;
        return;
    }
    m_shown = in;

    m_switcher->setWorkspace(in.workspace);

    // With two or more streams the selector takes the place of the organisation's name; with one
    // or none there is nothing to choose.
    const bool chooser = in.streams.size() >= 2;
    const QString organisation = in.organisationName.value_or(QString());
    m_organisation->setText(organisation);
    m_organisation->setVisible(!chooser && !organisation.isEmpty());
    m_streams->setVisible(chooser);
    if (chooser) {
        showStreams(in.streams);
        // findData gives −1 for a uuid that is not in the list, as does having no selection, and
        // the selector then shows no stream as current.
        const int index = in.selectedStreamUuid ? m_streams->findData(*in.selectedStreamUuid) : -1;
        if (m_streams->currentIndex() != index)
            m_streams->setCurrentIndex(index);
        // Switching streams while on air would orphan the broadcast.
        m_streams->setEnabled(!in.onAir);
    }

    m_upgrade->setVisible(in.needsUpgrade);

    // On air wins over a pending resume when both are set: the badge then reads ON AIR and shows
    // its clock.
    m_badge->setVisible(in.onAir || in.resumePending);
    m_badgeText->setText(in.onAir ? QStringLiteral("ON AIR") : QStringLiteral("PAUSED"));
    m_clock->setVisible(in.onAir);
    setThemeProperty(m_badge, "live", in.onAir);
    // Neither a lost link nor a warning counts while off air.
    setThemeProperty(m_badge, "reconnecting", in.onAir && (in.reconnecting || in.warning));

    m_recording->setVisible(!in.recordingClock.isEmpty());
    m_recordingRoom->setText(QStringLiteral("·  ") + in.recordingRoom);
    m_recordingRoom->setVisible(!in.recordingRoom.isEmpty());

    m_user->setText(in.userName);
    m_user->setToolTip(in.userName);
    // A change of state can widen the bar without any resize event, for instance when a recording
    // starts, so the fit is tried again here.
    fitToWidth();
}

void TopBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitToWidth();
}

// Starts from the full bar on each run, so parts return when the window widens. Level 1 hides the
// version, level 2 also clears the tour button's words, and level 3 also hides the logo and
// tightens margins and spacing. Past level 3 it stops, even if the bar is still too wide.
void TopBar::fitToWidth()
{
    const auto giveWay = [this](int level) {
        m_version->setVisible(level < 1);
        const QString words = level < 2 ? QStringLiteral("Studio tour") : QString();
        if (m_tour->text() != words)
            m_tour->setText(words);
        m_logo->setVisible(level < 3);
        // The cast relies on the constructor having set a box layout on the bar.
        auto *row = static_cast<QBoxLayout *>(layout());
        const bool tight = level >= 3;
        row->setSpacing(tight ? 6 : 10);
        row->setContentsMargins(tight ? 10 : 16, 12, tight ? 10 : 16, 12);
    };
    constexpr int kMostGivenWay = 3;
    int level = 0;
    giveWay(level);
    // The layout caches its size hint. Without dropping it after each step, the loop would measure
    // the bar as it was before.
    layout()->invalidate();
    // Before the operator's name is elided.
    while (level < kMostGivenWay && layout()->sizeHint().width() > width()) {
        giveWay(++level);
        layout()->invalidate();
    }
}

// Fills the bar and draws a faint white line along its bottom edge, which separates it from the
// workspace below.
void TopBar::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter p(this);
    p.fillRect(rect(), theme.surface);
    p.setPen(QColor(255, 255, 255, 20));
    p.drawLine(rect().bottomLeft(), rect().bottomRight());
}

} // namespace korvel
