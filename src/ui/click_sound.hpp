#pragma once
#include <QObject>

class QSoundEffect;

/// The continuity click: a short bundled sound, loaded at once so the first short sounds without
/// delay, and played asynchronously so the main thread never waits for the audio device.
class ClickSound : public QObject {
public:
    explicit ClickSound(QObject* parent = nullptr);

    /// Starts the click; answers false when there is no audio output to play it on.
    bool play();
    /// Whether the sound has been decoded and is ready to play.
    bool loaded() const;
    QSoundEffect* effect() const { return effect_; }

private:
    QSoundEffect* effect_;
};
