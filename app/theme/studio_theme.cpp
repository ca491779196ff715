#include "theme/studio_theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPalette>

#include <dlfcn.h>

namespace korvel {

const StudioTheme &StudioTheme::dark()
{
    static const StudioTheme theme;
    return theme;
}

QString assetsDir()
{
    const QString fromEnv = qEnvironmentVariable("KORVEL_ASSETS_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&assetsDir), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/engine_assets");
    return QDir::currentPath() + QStringLiteral("/engine_assets");
}

QString assetPath(const QString &relative)
{
    return assetsDir() + QLatin1Char('/') + relative;
}

namespace {
constexpr int kIconSizes[] = {16, 32, 64, 128, 256, 1024};

QString iconPath(int size)
{
    return assetPath(QStringLiteral("brand/korvel-icon-%1.png").arg(size));
}
} // namespace

QString brandIconPath(int pixels)
{
    for (int size : kIconSizes)
        if (size >= pixels && QFileInfo::exists(iconPath(size)))
            return iconPath(size);
    return iconPath(1024);
}

QIcon brandIcon()
{
    // Qt decodes every file added; window managers want 256 px at most.
    QIcon icon;
    for (int size : kIconSizes) {
        if (size > 256)
            break;
        if (QFileInfo::exists(iconPath(size)))
            icon.addFile(iconPath(size), QSize(size, size));
    }
    return icon;
}

QString StudioTheme::styleSheet() const
{
    const auto rgb = [](const QColor &c) { return c.name(QColor::HexRgb); };
    QColor disabled = accent;
    disabled.setAlphaF(0.35);
    return QStringLiteral(R"(
QWidget { color: %1; font-family: "Outfit"; font-size: 14px; }
QLineEdit {
    background: %2; border: 1.4px solid transparent; border-radius: 12px;
    padding: 12px 14px; selection-background-color: %3;
    lineedit-password-character: 8226;
}
QLineEdit:focus { border: 1.4px solid %3; }
QPushButton[filled="true"] {
    background: %3; color: %4; border: none; border-radius: 12px;
    font-size: 15px; font-weight: bold; padding: 13px 18px;
}
QPushButton[filled="true"]:disabled { background: %5; }
QLabel[role="muted"] { color: %6; }
QLabel[role="error"] { color: %7; }
QLabel[role="fieldLabel"] { color: %6; font-size: 13px; }
)")
        .arg(rgb(text), rgb(field), rgb(accent), rgb(onAccent), disabled.name(QColor::HexArgb), rgb(muted),
             rgb(error));
}

void StudioTheme::apply(QApplication &app) const
{
    const QDir fonts(assetPath(QStringLiteral("fonts")));
    for (const QString &file : fonts.entryList({QStringLiteral("*.ttf")}, QDir::Files))
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    QFont font(QStringLiteral("Outfit"));
    font.setPixelSize(14);
    app.setFont(font);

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
    app.setStyleSheet(styleSheet());
}

} // namespace korvel
