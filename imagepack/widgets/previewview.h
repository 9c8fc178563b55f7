// The effects dialog's preview: a picture fitted into the widget (never enlarged), centred on a neutral
// background, with an optional caption over it ("Before") and a text when there is no picture.
#pragma once

#include "colormanaged.h"

#include <QImage>
#include <QString>
#include <QWidget>

class PreviewView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    void setCaption(const QString& caption);
    const QString& caption() const { return caption_; }
    void setEmptyText(const QString& text);
    // The profile the previews' numbers are in (the picture's); empty for sRGB.
    void setIccProfile(const QByteArray& profile);

    QSize sizeHint() const override { return {480, 360}; }
    QSize minimumSizeHint() const override { return {160, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QByteArray profile_;
    QImage scratch_; // the colour-managed drawing's buffer
    ip::ScreenProfileWatch screenProfile_{this};
    QString caption_;
    QString emptyText_;
};
