/*
 * Builds and paints the footers of the desk's strips: a source menu, a box of text, a device
 * drop-down, and pads stacked over such a drop-down. State comes in through setState and is shown
 * as given; a user's choice goes out through a callback, and the display follows once the owner
 * passes a new state back. Captions and menu entries are worked out by free functions from ids and
 * device lists, apart from the widgets that show them. Titles are not widgets: the layouts leave
 * an empty band above the field, and the footer's paintEvent draws the title there.
 */
#include "widgets/desk_footers.h"

#include "theme/studio_theme.h"
#include "widgets/console_chassis.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace korvel {
namespace {

// Ids with a meaning of their own, compared exactly, case included. "none" also travels outwards:
// choosing "No Input" in the source menu reports this id like that of a device.
const QString kNone = QStringLiteral("none");
const QString kDefault = QStringLiteral("default");

// The layouts reserve kTitleHeight + kTitleGap, 20 pixels, above a field, and paintTitle draws
// into that band using the same constants. Change them here rather than at one of the uses, or the
// title and its space drift apart.
constexpr int kFieldHeight = 34;
constexpr int kTitleHeight = 14;
constexpr int kTitleGap = 6;
// Long device names are cut in menus and lists at this width.
constexpr int kItemTextWidth = 280;

using desk::withAlpha;

QFont titleFont(const QFont &base)
{
    return desk::sizedFont(base, 10, QFont::Bold, 1.4);
}

QFont fieldFont(const QFont &base)
{
    return desk::sizedFont(base, 13, QFont::Medium);
}

// The title sits just above the field, so a footer made taller by its strip keeps both together.
void paintTitle(QPainter &p, const QWidget *owner, const QString &title, const QRect &field)
{
    p.setFont(titleFont(owner->font()));
    p.setPen(StudioTheme::dark().muted);
    // Measured upwards from the field: with its top at 20, the title starts at 20 − 6 − 14 = 0,
    // the footer's upper edge. A field further down takes its title along.
    const QRect r(field.left() + 2, field.top() - kTitleGap - kTitleHeight, field.width() - 2, kTitleHeight);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, title);
}

void paintField(QPainter &p, const QRectF &r, bool accented, bool hovered)
{
    const StudioTheme &theme = StudioTheme::dark();
    p.setRenderHint(QPainter::Antialiasing);
    // The accent wins over hovering, so an accented field looks the same under the mouse.
    QColor border = accented ? withAlpha(theme.accent, 0.9) : theme.hairline;
    if (hovered && !accented)
        border = withAlpha(theme.text, 0.22);
    p.setBrush(theme.field);
    p.setPen(QPen(border, 1));
    // Half a pixel inwards on each side puts the centre line of the one-pixel pen inside the
    // rectangle, so the border is neither clipped at the widget's edge nor smeared over two
    // pixels.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// Draws a chevron 8 wide and 4 high around `centre`. It relies on the antialiasing that paintField
// switched on in the same painter, so the field must be painted first.
void paintArrow(QPainter &p, const QPointF &centre, const QColor &colour)
{
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)}));
}

// Caption at the left, arrow at the right of a field.
void paintFieldText(QPainter &p, const QWidget *owner, const QString &text, bool hint)
{
    const StudioTheme &theme = StudioTheme::dark();
    const QRect r = owner->rect();
    p.setFont(fieldFont(owner->font()));
    p.setPen(hint ? theme.muted : theme.text);
    // The right margin keeps the text clear of the arrow. In a field 150 wide the text has 108
    // pixels and ends at 120, while the arrow is centred at 133 and reaches from 129 to 137.
    const QRect textRect = r.adjusted(12, 0, -30, 0);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    paintArrow(p, QPointF(r.right() - 16, r.center().y() + 0.5), theme.muted);
}

// Cuts by measured width, not by number of characters, so `font` has to be the one the list draws
// with. Callers keep the full label in a tool tip.
QString elided(const QFont &font, const QString &text)
{
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, kItemTextWidth);
}

} // namespace

bool _isQuickStart(const AudioInputDevice &device)
{
    // The default entry stands for some other device and "none" for no device, so neither is
    // offered as a quick start, whatever its label says.
    if (device.deviceId == kDefault || device.deviceId == kNone)
        return false;
    const QString label = device.label.toLower();
    // This test comes first and settles the matter: a label that matches here is accepted even if
    // it also contains the word excluded below.
    if (label.contains(QStringLiteral("macbook")) || label.contains(QStringLiteral("built-in")))
        return true;
    return label.contains(QStringLiteral("microphone")) && !label.contains(QStringLiteral("airbeam"));
}

QString _micCaption(const std::optional<QString> &selectedId, const QList<AudioInputDevice> &inputs)
{
    // No selection and the "none" id read alike. A selected id missing from `inputs`, for example
    // after a device is unplugged, falls through the loop to "Select source".
    if (!selectedId || *selectedId == kNone)
        return QStringLiteral("No Input");
    for (const AudioInputDevice &device : inputs)
        if (device.deviceId == *selectedId)
            return device.label;
    return QStringLiteral("Select source");
}

QString _queueText(int queuedCount)
{
    if (queuedCount == 0)
        return QStringLiteral("Empty");
    // Gives "1 track" but "2 tracks"; zero has been dealt with above.
    return QString::number(queuedCount) + QStringLiteral(" track") + (queuedCount == 1 ? QString() : QStringLiteral("s"));
}

MicMenuEntry _micItem(const QString &id, const QString &label, bool marked)
{
    return {MicMenuEntry::Kind::device, id, label, marked};
}

// Works only from its arguments. With inputs none, USB, default and Built-in, in that order, the
// entries are: Quick start, Built-in, divider, All devices, default, USB, Built-in, divider, No
// Input, divider, Reload devices. A quick-start device is thus listed twice, and both entries are
// marked when it is selected.
QList<MicMenuEntry> _micMenu(const std::optional<QString> &selectedId, const QList<AudioInputDevice> &inputs,
                              bool showAllow, bool busy)
{
    using Kind = MicMenuEntry::Kind;
    const auto heading = [](const QString &label) { return MicMenuEntry{Kind::heading, QString(), label}; };
    const MicMenuEntry divider{Kind::divider, QString(), QString()};
    // "No Input" stands for the engine's "none" entry, so the list does not repeat it. The
    // system's default is a choice of its own here (it follows the desktop's setting): it
    // leads the list, so that choosing it shows as chosen.
    QList<AudioInputDevice> devices;
    for (const AudioInputDevice &device : inputs)
        if (device.deviceId == kDefault)
            devices.prepend(device);
        else if (device.deviceId != kNone)
            devices.append(device);
    const auto isSelected = [&selectedId](const QString &id) { return selectedId && *selectedId == id; };

    QList<MicMenuEntry> entries;
    bool anyQuick = false;
    for (const AudioInputDevice &device : devices) {
        if (!_isQuickStart(device))
            continue;
        // The heading is added with the first match, so without any quick-start device the menu
        // opens directly with "All devices" and has no stray divider.
        if (!anyQuick)
            entries.append(heading(QStringLiteral("Quick start")));
        anyQuick = true;
        entries.append(_micItem(device.deviceId, device.label, isSelected(device.deviceId)));
    }
    if (anyQuick)
        entries.append(divider);
    entries.append(heading(QStringLiteral("All devices")));
    for (const AudioInputDevice &device : devices)
        entries.append(_micItem(device.deviceId, device.label, isSelected(device.deviceId)));
    entries.append(divider);
    // Marked for no selection as well as for "none", in agreement with _micCaption. A selected id
    // that is not in the list leaves the whole menu unmarked.
    entries.append(_micItem(kNone, QStringLiteral("No Input"), !selectedId || *selectedId == kNone));
    entries.append(divider);
    entries.append({Kind::action, micReloadValue, QStringLiteral("Reload devices")});
    // `busy` changes the wording alone; whether the entry appears depends on `showAllow`.
    if (showAllow)
        entries.append(
            {Kind::action, micArmValue, busy ? QStringLiteral("Arming…") : QStringLiteral("Allow microphone")});
    return entries;
}

// ----- DropField -----

QSize DropField::sizeHint() const
{
    // The same height as MenuField and StaticFooter's label, so fields line up across strips. The
    // owner sets a fixed vertical policy, which turns this hint into the actual height.
    return {150, kFieldHeight};
}

QSize DropField::minimumSizeHint() const
{
    return {70, kFieldHeight};
}

void DropField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Set before anything is drawn, so border, text and arrow all fade together.
    if (!isEnabled())
        p.setOpacity(0.5);
    // Index −1 means that nothing is chosen: the placeholder appears in the muted colour and the
    // border loses its accent.
    const bool shown = currentIndex() >= 0;
    paintField(p, rect(), shown, underMouse() && isEnabled());
    paintFieldText(p, this, shown ? currentText() : placeholderText(), !shown);
}

// ----- MenuField -----

MenuField::MenuField(QWidget *parent)
    : QToolButton(parent)
{
    // The menu opens on the press itself, and the button triggers no action of its own.
    setPopupMode(QToolButton::InstantPopup);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void MenuField::setCaption(const QString &caption, bool accented)
{
    // Owners may pass the same state repeatedly; an unchanged caption costs no repaint.
    if (caption == m_caption && accented == m_accented)
        return;
    m_caption = caption;
    m_accented = accented;
    setText(caption); // for accessibility; the painted caption is cut to fit
    update();
}

QSize MenuField::sizeHint() const
{
    return {150, kFieldHeight};
}

QSize MenuField::minimumSizeHint() const
{
    return {70, kFieldHeight};
}

void MenuField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintField(p, rect(), m_accented, underMouse() || isDown());
    paintFieldText(p, this, m_caption, false);
}

// ----- MicSourceFooter -----

MicSourceFooter::MicSourceFooter(std::function<void(QString)> onSelect, std::function<void()> onReload,
                                   std::function<void()> onEnable, QWidget *parent)
    : QWidget(parent)
    , m_onSelect(std::move(onSelect))
    , m_onReload(std::move(onReload))
    , m_onEnable(std::move(onEnable))
{
    m_button = new MenuField(this);
    m_button->setObjectName(QStringLiteral("mic-source"));
    m_button->setToolTip(QStringLiteral("Microphone"));
    // QToolButton::setMenu does not take ownership, so the menu is made a child of the button and
    // is deleted with it.
    m_menu = new QMenu(m_button);
    m_menu->setObjectName(QStringLiteral("mic-source-menu"));
    // QMenu hides its actions' tool tips by default, and rebuildMenu puts the full name of a
    // shortened label there.
    m_menu->setToolTipsVisible(true);
    m_button->setMenu(m_menu);
    // Built on every opening, so it always lists the devices of the moment.
    connect(m_menu, &QMenu::aboutToShow, this, &MicSourceFooter::rebuildMenu);
    connect(m_menu, &QMenu::triggered, this, [this](QAction *action) { choose(action->data().toString()); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    // The empty band for the title; the stretch above takes up the spare height and keeps the
    // field at the bottom.
    column->addSpacing(kTitleHeight + kTitleGap);
    column->addWidget(m_button);
    // Gives the button its first caption, "No Input", before the owner has passed any state.
    setState({});
}

void MicSourceFooter::setState(const State &state)
{
    m_state = state;
    // The accent depends on the id alone, so a selected device that is not listed reads "Select
    // source" with an accented border.
    const bool device = state.selectedId && *state.selectedId != kNone;
    m_button->setCaption(_micCaption(state.selectedId, state.inputs), device);
}

void MicSourceFooter::rebuildMenu()
{
    // Deletes the actions of the last opening, so no pointer to one of them may be kept between
    // openings.
    m_menu->clear();
    m_menu->setMinimumWidth(m_button->width());
    const QFont font = m_menu->font();
    QFont heading = font;
    heading.setBold(true);
    heading.setPixelSize(11);
    for (const MicMenuEntry &entry : _micMenu(m_state.selectedId, m_state.inputs, m_state.showAllow, m_state.busy)) {
        switch (entry.kind) {
        case MicMenuEntry::Kind::divider:
            m_menu->addSeparator();
            break;
        case MicMenuEntry::Kind::heading: {
            QAction *action = m_menu->addAction(entry.label);
            // A disabled action cannot be triggered, so a heading never reaches choose() and needs
            // no data.
            action->setEnabled(false);
            action->setFont(heading);
            break;
        }
        case MicMenuEntry::Kind::device:
        case MicMenuEntry::Kind::action: {
            QAction *action = m_menu->addAction(elided(font, entry.label));
            // The value travels with the action because the text cannot identify the entry: it may
            // be shortened, and two devices may share a label.
            action->setData(entry.value);
            if (action->text() != entry.label)
                action->setToolTip(entry.label);
            // Only the marked entry is checkable. Choosing it again unchecks the action, which
            // does no harm, since the next opening rebuilds the menu from m_state.
            if (entry.marked) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            break;
        }
        }
    }
}

// Device ids and action values share one string, so the two action values are tested first and
// everything else, "none" included, counts as a selection. The caption stays as it is here; it
// changes when the owner calls setState.
void MicSourceFooter::choose(const QString &value)
{
    if (value == micReloadValue) {
        if (m_onReload)
            m_onReload();
    } else if (value == micArmValue) {
        if (m_onEnable)
            m_onEnable();
    } else if (m_onSelect) {
        m_onSelect(value);
    }
}

void MicSourceFooter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintTitle(p, this, QStringLiteral("SOURCE"), m_button->geometry());
}

// `footer` must not have a layout yet, since a widget accepts just one. The stretch at the top
// pushes the rows and `below` down, and the equal stretch factors share each row's width between
// its two pads.
void layPadsOver(QWidget *footer, std::initializer_list<std::pair<Pad *, Pad *>> rows, QWidget *below)
{
    auto *column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addStretch(1);
    for (const auto &[first, second] : rows) {
        auto *pads = new QHBoxLayout;
        pads->setContentsMargins(0, 0, 0, 0);
        pads->setSpacing(8);
        pads->addWidget(first, 1);
        pads->addWidget(second, 1);
        column->addLayout(pads);
    }
    column->addSpacing(-2);
    column->addWidget(below);
}

// ----- StaticFooter -----

StaticFooter::StaticFooter(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("queue-text"));
    m_text->setFixedHeight(kFieldHeight);
    m_text->setContentsMargins(12, 0, 12, 0);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addSpacing(kTitleHeight + kTitleGap);
    column->addWidget(m_text);
}

void StaticFooter::setText(const QString &text)
{
    if (m_text->text() != text)
        m_text->setText(text);
}

void StaticFooter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The label's geometry is in this footer's coordinates, so title and border can be painted
    // here, beneath the label, and follow it when the layout moves it.
    const QRect box = m_text->geometry();
    paintTitle(p, this, m_title, box);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(StudioTheme::dark().hairline, 1));
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ----- SourceFooter -----

SourceFooter::SourceFooter(const QString &title, std::function<void(QString)> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_onChanged(std::move(onChanged))
{
    m_combo = new DropField(this);
    m_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_combo->setCursor(Qt::PointingHandCursor);
    // QComboBox emits activated for a user's choice, even of the item already current, and not for
    // setCurrentIndex; showing a state therefore never calls onChanged. The index fits
    // m_state.devices because setState fills the list from it in the same order.
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= m_state.devices.size())
            return;
        // Copied before the call, because the owner may answer at once with setState and replace
        // m_state while the callback is still running.
        const QString id = m_state.devices.at(index).deviceId;
        if (m_onChanged)
            m_onChanged(id);
        // The choice shows once the owner passes it back; until then the last state stands.
        showSelection();
    });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addSpacing(kTitleHeight + kTitleGap);
    column->addWidget(m_combo);
}

void SourceFooter::setState(const State &state)
{
    // The flag lets the first state through even if it equals a default State. It still has work
    // to do: with no devices, the drop-down has to be disabled.
    if (m_hasState && state == m_state)
        return;
    // The list is refilled only when the devices differ; a new selection, hint or enabled flag
    // leaves the items alone. The comparison needs the old m_state, which is why that is replaced
    // further down.
    if (!m_hasState || state.devices != m_state.devices) {
        // Clearing and refilling may move the current index. Listeners are not told of these
        // passing values, and showSelection sets the right one at the end.
        const QSignalBlocker quiet(m_combo);
        m_combo->clear();
        for (const AudioInputDevice &device : state.devices) {
            m_combo->addItem(elided(m_combo->font(), device.label), device.deviceId);
            m_combo->setItemData(m_combo->count() - 1, device.label, Qt::ToolTipRole);
        }
    }
    if (m_combo->placeholderText() != state.hint)
        m_combo->setPlaceholderText(state.hint);
    m_combo->setEnabled(state.enabled && !state.devices.isEmpty());
    m_state = state;
    m_hasState = true;
    showSelection();
}

void SourceFooter::showSelection()
{
    // Stays −1 when nothing is selected or the id is not listed, which makes DropField show the
    // hint. If an id occurs twice, the first one is shown.
    int index = -1;
    for (int i = 0; m_state.selectedId && i < m_state.devices.size(); ++i) {
        if (m_state.devices.at(i).deviceId == *m_state.selectedId) {
            index = i;
            break;
        }
    }
    if (m_combo->currentIndex() != index) {
        const QSignalBlocker quiet(m_combo);
        m_combo->setCurrentIndex(index);
        m_combo->update();
    }
}

void SourceFooter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintTitle(p, this, m_title, m_combo->geometry());
}

// ----- MasterFooter -----

MasterFooter::MasterFooter(std::function<void(bool)> onMono, std::function<void(QString)> onSelectOutput,
                             std::function<void()> onLimiter, std::function<void()> onAutoLevel, QWidget *parent)
    : QWidget(parent)
{
    const QColor accent = StudioTheme::dark().accent;
    m_limiter = new Pad(QStringLiteral("LIMIT"), accent, std::move(onLimiter), this);
    m_limiter->setObjectName(QStringLiteral("pad-limiter"));
    m_limiter->setToolTip(QStringLiteral("Keeps sudden loud moments from distorting for listeners"));
    m_autoLevel = new Pad(QStringLiteral("AUTO"), accent, std::move(onAutoLevel), this);
    m_autoLevel->setObjectName(QStringLiteral("pad-auto-level"));
    m_autoLevel->setToolTip(
        QStringLiteral("Rides the master slowly, so the stream is as loud as other streams listeners hear"));
    // Each of the two pads holds its own copy of onMono and reports a fixed mode instead of
    // toggling: tapping MONO while it is lit sends true again.
    m_mono = new Pad(QStringLiteral("MONO"), accent, [onMono] {
        if (onMono)
            onMono(true);
    }, this);
    m_mono->setObjectName(QStringLiteral("pad-mono"));
    m_stereo = new Pad(QStringLiteral("STEREO"), accent, [onMono] {
        if (onMono)
            onMono(false);
    }, this);
    m_stereo->setObjectName(QStringLiteral("pad-stereo"));
    m_output = new SourceFooter(QStringLiteral("HEADPHONES"), std::move(onSelectOutput), this);
    m_output->comboBox()->setObjectName(QStringLiteral("output-select"));

    layPadsOver(this, {{m_limiter, m_autoLevel}, {m_mono, m_stereo}}, m_output);
    // The default state lights LIMIT and STEREO and leaves the output disabled with the hint "Arm
    // mic first".
    setState({});
}

void MasterFooter::setState(const State &state)
{
    m_limiter->setActive(state.limiter);
    m_autoLevel->setActive(state.autoLevel);
    m_mono->setActive(state.mono);
    m_stereo->setActive(!state.mono);
    // The values are matched to SourceFooter::State by position, so its fields must keep their
    // order. An armed microphone is not enough to enable the drop-down, as SourceFooter also wants
    // a non-empty list; and a selected output that is listed shows its name instead of the hint,
    // even while disabled.
    m_output->setState({state.selectedOutputId, state.outputs, state.micArmed,
                        state.micArmed ? QStringLiteral("Output") : QStringLiteral("Arm mic first")});
}

} // namespace korvel
