#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

// A square logo of size x size, drawn from the image made for that size where the screen shows
// it pixel for pixel, and from the large embedded image at other device-pixel ratios, so it is as
// sharp as the text beside it at any scale factor.
class ScaledLogo : public QWidget {
    Q_OBJECT
  public:
    ScaledLogo(QImage image, QString large_resource, int size, QWidget* parent = nullptr);
    // Scales the image for the pixel ratio of the moment, unless that is done already.
    void prepare();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // The logo as pixels x pixels device pixels.
    QPixmap drawn_at(int pixels) const;

    QImage image_;
    QString large_resource_;
    QPixmap scaled_;
};
