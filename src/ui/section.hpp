#pragma once
#include <QString>
#include <QWidget>

class QLabel;

/// A titled rounded box that holds one group of controls.
class Section : public QWidget {
public:
    Section(const QString& title, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    QString title() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QWidget* content_;
};
