#include "ui/click_sound.hpp"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

ClickSound::ClickSound(QObject* parent) : QObject(parent), effect_(new QSoundEffect(this)) {
    effect_->setSource(QUrl(QStringLiteral("qrc:/sounds/click.wav")));
    effect_->setVolume(0.8f);
}

bool ClickSound::play() {
    // Without an output device QSoundEffect fails silently; the caller tells the user instead.
    if (QMediaDevices::audioOutputs().isEmpty()) return false;
    effect_->play();
    return true;
}

bool ClickSound::loaded() const { return effect_->status() == QSoundEffect::Ready; }
