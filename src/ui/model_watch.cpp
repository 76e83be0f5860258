/*
 * Folds a burst of model notifications into one queued call: the first sets a flag and posts,
 * later ones return until the posted call clears it.
 */
#include "ui/model_watch.hpp"

#include <QMetaObject>

ModelWatch::ModelWatch(Observable& model, QObject* parent, std::function<void()> fn)
    : QObject(parent), model_(model), fn_(std::move(fn)) {
    id_ = model_.listen([this] {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the call, so a write made inside fn_ queues another one.
                pending_ = false;
                fn_();
            },
            Qt::QueuedConnection);
    });
}

ModelWatch::~ModelWatch() { model_.unlisten(id_); }
