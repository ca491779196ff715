/*
 * Turns the theme's colours into what Qt draws with: a style sheet, a palette and an application
 * font. styleSheet() holds the rules with @names in place of colours and swaps in values worked
 * out from the members; apply() registers the bundled fonts first, then sets font, palette and
 * sheet on the application. The sheet selects on dynamic properties such as role, kind and live,
 * so code that changes one on a widget already styled goes through setThemeProperty(). The icon
 * helpers stand apart: they pick and read the brand image.
 */
#include "theme/studio_theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace korvel {

const StudioTheme &StudioTheme::dark()
{
    static const StudioTheme theme;
    return theme;
}

namespace {
// Must stay in ascending order: brandIconPath() takes the first size that fits.
constexpr int kIconSizes[] = {16, 32, 64, 128, 256, 1024};

QString iconPath(int size)
{
    return assetPath(QStringLiteral("brand/korvel-icon-%1.png").arg(size));
}
} // namespace

// For 88 pixels the sizes 16, 32 and 64 are too small, so 128 is tried, then 256 and 1024 if its
// file is missing. Above 1024, or with no file found, the 1024 path comes back without proof that
// the file exists, so callers have to cope with a failed load.
QString brandIconPath(int pixels)
{
    for (int size : kIconSizes)
        if (size >= pixels && QFileInfo::exists(iconPath(size)))
            return iconPath(size);
    return iconPath(1024);
}

// A missing or damaged file gives a null pixmap rather than an exception, which roundedIcon()
// relies on to choose its plain fill.
QPixmap readPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

void setThemeProperty(QWidget *widget, const char *name, const QVariant &value)
{
    // An unset property reads as an invalid QVariant, so the first real value counts as a change
    // and restyles.
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    // A rule that tests a property is matched when the widget is polished, so setting the property
    // alone can leave the old look in place. Unpolishing first drops the styling that polish()
    // then works out again.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    // Children may be selected through this widget's property too.
    for (QWidget *child : widget->findChildren<QWidget *>()) {
        // findChildren() goes down the whole subtree; the badge's text label, for one, takes its
        // colour from live on the badge above it. On a large panel this costs a polish for each
        // descendant.
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
}

QString StudioTheme::styleSheet() const
{
    const auto rgb = [](const QColor &c) { return c.name(QColor::HexRgb); };
    // Takes its colour by value, so the theme member keeps its own alpha. The name puts alpha
    // first: accent 14B8A6 at 0.35 becomes #5914b8a6.
    const auto argb = [](QColor c, qreal alpha) {
        c.setAlphaF(alpha);
        return c.name(QColor::HexArgb);
    };
    // Where two rules weigh the same the later one wins, so their order matters. The disabled rule
    // for kind live has to follow the one for all kinds to keep its error-coloured fill. The hover
    // rule for tappable frames would take the accent border from a live slide if the live slide's
    // own hover rule did not outweigh it.
    QString sheet = QStringLiteral(R"(
QWidget { color: @text; font-family: "Outfit"; font-size: 14px; }
QLineEdit {
    background: @field; border: 1.4px solid transparent; border-radius: 12px;
    padding: 12px 14px; selection-background-color: @accent;
    lineedit-password-character: 8226;
}
QLineEdit:focus { border: 1.4px solid @accent; }
QFrame[card="true"] QLineEdit { background: @surface; border: 1.4px solid @hairline; }
QFrame[card="true"] QLineEdit:focus { border: 1.4px solid @accent; }
QPlainTextEdit {
    background: @surface; border: 1.4px solid @hairline; border-radius: 12px; padding: 6px 8px;
    selection-background-color: @accent;
}
QPlainTextEdit:focus { border: 1.4px solid @accent; }
QPushButton[filled="true"] {
    background: @accent; color: @onAccent; border: none; border-radius: 12px;
    font-size: 15px; font-weight: bold; padding: 13px 18px;
}
QPushButton[filled="true"]:disabled { background: @accentFaint; }
*[role="muted"] { color: @muted; }
*[role="error"] { color: @error; }
*[role="accent"] { color: @accent; font-weight: bold; }
*[role="heading"] { font-size: 15px; font-weight: bold; }
*[role="sectionTitle"] { color: @muted; font-size: 11px; font-weight: bold; letter-spacing: 2px; }
QLabel[role="fieldLabel"] { color: @muted; font-size: 13px; }
QLabel[role="toast"] {
    background: @surface; border: 1px solid @accent; border-radius: 12px;
    padding: 10px 18px; font-weight: bold;
}

QPushButton[kind] {
    border-radius: 10px; padding: 8px 16px; font-weight: bold; min-height: 20px;
}
QPushButton[kind="primary"] { background: @accent; color: @onAccent; border: none; }
QPushButton[kind="primary"]:hover { background: @secondary; }
QPushButton[kind="live"] { background: @error; color: @text; border: none; }
QPushButton[kind="danger"] { background: @errorFaint; color: @error; border: 1px solid @errorEdge; }
QPushButton[kind="danger"]:hover { background: @errorEdge; }
QPushButton[kind="ghost"], QPushButton[kind="small"], QPushButton[kind="accent"] {
    background: transparent; border: 1px solid @hairline;
}
QPushButton[kind="ghost"]:hover, QPushButton[kind="small"]:hover { border-color: @accent; }
QPushButton[kind="accent"] { color: @accent; border-color: @accent; }
QPushButton[kind="small"] { padding: 4px 10px; border-radius: 8px; font-size: 13px; min-height: 16px; }
QPushButton[kind]:disabled { background: @disabledFill; color: @disabledText; border: 1px solid transparent; }
QPushButton[kind="live"]:disabled { background: @error; color: @text; }
QComboBox::drop-down { border: none; width: 24px; }
QToolButton { background: transparent; border: 1px solid transparent; border-radius: 8px; padding: 4px; }
QToolButton:hover { border-color: @hairline; background: @field; }
QToolButton:disabled { background: transparent; border-color: transparent; }

QFrame[panel="true"], QWidget[panel="true"] {
    background: @surface; border: 1px solid @hairlineSoft; border-radius: 16px;
}
QFrame[card="true"] { background: @field; border: 1px solid @hairlineSoft; border-radius: 12px; }
QFrame[card="true"][playing="true"] { border: 1px solid @accent; }
QFrame[card="true"][playing="true"] QLabel#track-state { color: @accent; font-weight: bold; }
QLabel#track-state { color: @muted; font-size: 12px; }
QLabel#track-next { color: @accent; font-size: 11px; font-weight: bold; letter-spacing: 1px; }
QFrame[card="true"]:focus { border: 1px solid @hairline; }
QFrame[row="true"] { background: @field; border: none; border-radius: 10px; }
QFrame[suggestion="true"] { background: @field; border: 1px solid transparent; border-radius: 8px; }
QScrollArea[popup="true"] { background: @surface; border: 1px solid @hairline; border-radius: 10px; }
QWidget#scripture-suggestion-rows { background: @surface; }
QFrame[slide="true"] { background: @surface; border: 1px solid transparent; border-radius: 8px; }
QFrame[suggestion="true"][highlighted="true"] { background: @accentFaint; }
QFrame[slide="true"][live="true"] { background: @accentFaint; border: 1px solid @accent; }
QFrame[tappable="true"]:hover { border: 1px solid @hairline; }
QFrame[slide="true"][live="true"]:hover { border: 1px solid @accent; }
QFrame#scripture-transcript[heard="true"] { border: 1px solid @accent; }
QFrame[panel="true"] QLabel, QFrame[card="true"] QLabel, QFrame[row="true"] QLabel { background: transparent; border: none; }

QWidget#studio-badge { background: @field; border-radius: 14px; }
QWidget#studio-badge[live="true"] { background: @errorFaint; }
QWidget#studio-badge-dot { background: @muted; border-radius: 5px; }
QWidget#studio-badge[live="true"] QWidget#studio-badge-dot { background: @error; }
QLabel#studio-badge-text { color: @muted; font-weight: bold; letter-spacing: 1px; }
QWidget#studio-badge[live="true"] QLabel#studio-badge-text { color: @error; }
QWidget#studio-badge[live="true"][reconnecting="true"] { background: @amberFaint; }
QWidget#studio-badge[live="true"][reconnecting="true"] QWidget#studio-badge-dot { background: @amber; }
QWidget#studio-badge[live="true"][reconnecting="true"] QLabel#studio-badge-text { color: @amber; }

QComboBox {
    background: @field; border: 1px solid @hairline; border-radius: 10px; padding: 6px 28px 6px 10px;
}
QComboBox:disabled { color: @disabledText; }
QComboBox QAbstractItemView {
    background: @surface; border: 1px solid @hairline; selection-background-color: @accentFaint;
}
QMenu { background: @surface; border: 1px solid @hairline; padding: 6px; }
QMenu::item { padding: 6px 14px; border-radius: 6px; }
QMenu::item:selected { background: @accentFaint; }
QMenu::separator { height: 1px; background: @hairline; margin: 4px 6px; }
QToolTip { background: @surface; color: @text; border: 1px solid @hairline; padding: 4px 6px; }

QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }
QScrollBar::handle { background: @hairline; border-radius: 4px; min-height: 24px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)");
    // An ordered list, because each pair is replaced across the whole sheet before the next: with
    // @error ahead of @errorEdge, the latter would end up as #ff4d4dEdge. A new name that begins
    // with an existing one goes above it. The hairline tokens are worked out from white here, not
    // from the hairline member, so changing that member leaves the sheet as it is.
    const QList<std::pair<QString, QString>> values = {
        {QStringLiteral("@accentFaint"), argb(accent, 0.35)},
        {QStringLiteral("@accent"), rgb(accent)},
        {QStringLiteral("@onAccent"), rgb(onAccent)},
        {QStringLiteral("@secondary"), rgb(secondary)},
        {QStringLiteral("@errorFaint"), argb(error, 0.14)},
        {QStringLiteral("@errorEdge"), argb(error, 0.45)},
        {QStringLiteral("@error"), rgb(error)},
        {QStringLiteral("@amberFaint"), argb(meterAmber, 0.16)},
        {QStringLiteral("@amber"), rgb(meterAmber)},
        {QStringLiteral("@surface"), rgb(surface)},
        {QStringLiteral("@text"), rgb(text)},
        {QStringLiteral("@muted"), rgb(muted)},
        {QStringLiteral("@field"), rgb(field)},
        {QStringLiteral("@hairlineSoft"), argb(Qt::white, 0.06)},
        {QStringLiteral("@hairline"), argb(Qt::white, 0.14)},
        {QStringLiteral("@disabledFill"), argb(Qt::white, 0.05)},
        {QStringLiteral("@disabledText"), argb(muted, 0.6)},
    };
    // Longer names first, so "@accentFaint" is not read as "@accent" + "Faint".
    for (const auto &[name, value] : values)
        sheet.replace(name, value);
    return sheet;
}

void StudioTheme::apply(QApplication &app) const
{
    // With no fonts folder the list is empty and nothing is registered; unless Outfit is
    // installed, Qt then substitutes another family.
    const QDir fonts(assetPath(QStringLiteral("fonts")));
    for (const QString &file : fonts.entryList({QStringLiteral("*.ttf")}, QDir::Files))
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    // Follows the registration above so that the family name resolves. The 14 pixels match the
    // sheet's rule for QWidget; change the two together.
    QFont font(QStringLiteral("Outfit"));
    font.setPixelSize(14);
    app.setFont(font);

    // Covers what is drawn from palette roles instead of sheet rules: the sheet's general QWidget
    // rule sets no background, for example, so the window colour comes from here.
    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, field);
    palette.setColor(QPalette::AlternateBase, surface);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, onAccent);
    QColor hint = muted; // hints are muted text at 70 %
    hint.setAlphaF(0.7);
    palette.setColor(QPalette::PlaceholderText, hint);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    app.setPalette(palette);
    const QString sheet = styleSheet();
    // Setting the sheet restyles the widgets that already exist, so calling this before building
    // them saves that work.
    app.setStyleSheet(sheet);
}

} // namespace korvel
