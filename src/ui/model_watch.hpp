#pragma once
#include <QObject>
#include <functional>

#include "scope/observable.hpp"

/// Wakes a view once per event-loop turn after any number of writes to a model's properties, so a
/// burst of writes (an autoset, a preset) costs one refresh.
class ModelWatch : public QObject {
public:
    ModelWatch(Observable& model, QObject* parent, std::function<void()> fn);
    ~ModelWatch() override;
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

private:
    Observable& model_;
    int id_ = 0;
    bool pending_ = false;
    std::function<void()> fn_;
};
