#pragma once

#include "broadcast/mixer_bridge.h"

#include <QComboBox>
#include <QList>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

class QLabel;
class QMenu;

namespace korvel {

class Pad;

// Devices worth offering first: laptop and built-in microphones, and anything called a
// microphone except AirBeam's virtual one.
bool _isQuickStart(const AudioInputDevice &device);
// What the source button reads for the selected input.
QString _micCaption(const std::optional<QString> &selectedId, const QList<AudioInputDevice> &inputs);
// The Playlist footer's text for the number of queued tracks.
QString _queueText(int queuedCount);

inline const QString micReloadValue = QStringLiteral("__reload__");
inline const QString micArmValue = QStringLiteral("__arm__");

struct MicMenuEntry {
    enum class Kind { heading, device, divider, action };
    Kind kind = Kind::device;
    QString value; // the device id or one of the two action values
    QString label;
    bool marked = false;
    bool operator==(const MicMenuEntry &) const = default;
};

MicMenuEntry _micItem(const QString &id, const QString &label, bool marked);
// The source menu's entries, top to bottom.
QList<MicMenuEntry> _micMenu(const std::optional<QString> &selectedId, const QList<AudioInputDevice> &inputs,
                              bool showAllow, bool busy);

// A drop-down field painted in the desk's look; QComboBox keeps the popup and keyboard.
class DropField : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The source button: the caption in a field with an arrow, the menu below it.
class MenuField : public QToolButton
{
    Q_OBJECT
public:
    explicit MenuField(QWidget *parent = nullptr);
    void setCaption(const QString &caption, bool accented);
    QString caption() const { return m_caption; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    bool m_accented = false;
};

// Lays `footer` out as rows of two pads side by side, sharing the width, over `below`, all at
// its bottom: LIMIT and AUTO, MONO and STEREO over HEADPHONES; the voice's filters over SOURCE.
void layPadsOver(QWidget *footer, std::initializer_list<std::pair<Pad *, Pad *>> rows, QWidget *below);

// The Mic strip's source menu.
class MicSourceFooter : public QWidget
{
    Q_OBJECT
public:
    struct State {
        std::optional<QString> selectedId;
        QList<AudioInputDevice> inputs;
        bool showAllow = false;
        bool busy = false;
        bool operator==(const State &) const = default;
    };

    MicSourceFooter(std::function<void(QString)> onSelect, std::function<void()> onReload,
                     std::function<void()> onEnable, QWidget *parent = nullptr);

    void setState(const State &state);
    MenuField *button() const { return m_button; }
    QMenu *menu() const { return m_menu; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildMenu();
    void choose(const QString &value);

    std::function<void(QString)> m_onSelect;
    std::function<void()> m_onReload;
    std::function<void()> m_onEnable;
    State m_state;
    MenuField *m_button = nullptr;
    QMenu *m_menu = nullptr;
};

// A title over a bordered box of text.
class StaticFooter : public QWidget
{
    Q_OBJECT
public:
    explicit StaticFooter(const QString &title, QWidget *parent = nullptr);
    void setText(const QString &text);
    QLabel *textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QLabel *m_text = nullptr;
};

// A title over a drop-down of devices that shows a hint when the selected id is not listed.
class SourceFooter : public QWidget
{
    Q_OBJECT
public:
    struct State {
        std::optional<QString> selectedId;
        QList<AudioInputDevice> devices;
        bool enabled = true;
        QString hint;
        bool operator==(const State &) const = default;
    };

    SourceFooter(const QString &title, std::function<void(QString)> onChanged, QWidget *parent = nullptr);

    void setState(const State &state);
    DropField *comboBox() const { return m_combo; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showSelection();

    QString m_title;
    std::function<void(QString)> m_onChanged;
    State m_state;
    bool m_hasState = false;
    DropField *m_combo = nullptr;
};

// The Master strip's MONO/STEREO pads and headphone output.
class MasterFooter : public QWidget
{
    Q_OBJECT
public:
    struct State {
        bool mono = false;
        bool limiter = true, autoLevel = false;
        QList<AudioInputDevice> outputs;
        std::optional<QString> selectedOutputId;
        bool micArmed = false;
        bool operator==(const State &) const = default;
    };

    MasterFooter(std::function<void(bool)> onMono, std::function<void(QString)> onSelectOutput,
                  std::function<void()> onLimiter, std::function<void()> onAutoLevel, QWidget *parent = nullptr);

    void setState(const State &state);
    Pad *monoPad() const { return m_mono; }
    Pad *stereoPad() const { return m_stereo; }
    Pad *limiterPad() const { return m_limiter; }
    Pad *autoLevelPad() const { return m_autoLevel; }
    SourceFooter *output() const { return m_output; }

private:
    Pad *m_limiter = nullptr;
    Pad *m_autoLevel = nullptr;
    Pad *m_mono = nullptr;
    Pad *m_stereo = nullptr;
    SourceFooter *m_output = nullptr;
};

} // namespace korvel
