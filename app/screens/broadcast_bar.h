#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QToolButton;

namespace korvel {

class ElidedLabel;

// What the bar's buttons say and allow in one state of the broadcast.
struct BroadcastBarState {
    QString mainText;
    bool mainEnabled = false;
    bool mainOnAir = false; // drawn red
    bool pauseEnabled = false;
    bool endEnabled = false;
    bool operator==(const BroadcastBarState &) const = default;
};
BroadcastBarState broadcastBarState(bool busy, bool onAir, bool resumePending, bool mayGoLive);

struct BroadcastBarInputs {
    std::optional<QString> listenUrl;
    bool busy = false;
    bool onAir = false;
    bool resumePending = false;
    QString goLiveBlocker; // why Go live is not offered; empty when it is
};

struct BroadcastBarCallbacks {
    std::function<void()> onGoLive, onPause, onEnd, onShare;
};

// Go live / Resume, Pause, End, and the listen link.
class BroadcastBar : public QWidget
{
    Q_OBJECT
public:
    explicit BroadcastBar(BroadcastBarCallbacks callbacks, QWidget *parent = nullptr);
    void setInputs(const BroadcastBarInputs &inputs);

private:
    QPushButton *m_main;
    QPushButton *m_pause;
    QPushButton *m_end;
    ElidedLabel *m_link;
    QToolButton *m_copy;
};

} // namespace korvel
