#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

// A fixed-size image drawn from a large source at the device-pixel ratio of the screen it is
// on, so it is as sharp as the text beside it at any scale factor.
class ScaledLogo : public QWidget {
    Q_OBJECT
  public:
    ScaledLogo(QImage source, int size, QWidget* parent = nullptr);
    // Scales the image for the pixel ratio of the moment, unless that is done already.
    void prepare();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage source_;
    QPixmap scaled_;
};
