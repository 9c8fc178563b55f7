/*
 * Paints the preview widget. The widget is filled dark, then shows either the empty text, centred
 * and wrapped, or the picture. The picture is shrunk to fit the widget's area in device pixels and
 * centred, and is colour-managed when a profile is set. The caption sits on a translucent black
 * box at the picture's top-left corner. Each setter stores its value and schedules a repaint.
 */
#include "previewview.h"

#include "colormanaged.h"
#include "devicepixels.h"

#include <QPainter>

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Preview"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PreviewView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void PreviewView::setIccProfile(const QByteArray& profile) {
    profile_ = profile;
    update();
}

void PreviewView::setCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void PreviewView::setEmptyText(const QString& text) {
    emptyText_ = text;
    update();
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    if (image_.isNull()) {
        painter.setPen(palette().color(QPalette::BrightText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
        return;
    }
    // Laid out in device pixels: on a scaled screen the preview shows as much of the picture as the screen
    // can, and a picture that fits is drawn one pixel to one pixel of the screen.
    const double s = devicePixelRatioF();
    const QSize room = ip::toDevice(size(), s);
    QSize drawn = image_.size();
    // Only shrinks: a 3000x2000 picture in a 1200x900 device room becomes 1200x800, centred with
    // 50 pixels above and below, while a 600x400 picture stays 600x400.
    if (drawn.width() > room.width() || drawn.height() > room.height())
        drawn.scale(room, Qt::KeepAspectRatio);
    const QRect device(QPoint((room.width() - drawn.width()) / 2, (room.height() - drawn.height()) / 2),
                       drawn);
    // Saved and restored so that the device-pixel transform set next does not reach the caption,
    // which is placed in logical coordinates.
    painter.save();
    ip::paintInDevicePixels(painter, s);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (profile_.isEmpty())
        painter.drawImage(device, image_);
    else
        ip::drawColorManaged(
            painter, device, profile_, screenProfile_.forPaint(), image_.hasAlphaChannel(),
            [this, &device](QPainter& p) { p.drawImage(device, image_); }, scratch_);
    painter.restore();
    const QRect target = ip::toLogicalRect(device, s);
    if (!caption_.isEmpty()) {
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        const QRect box = painter.fontMetrics().boundingRect(caption_).adjusted(-8, -4, 8, 4);
        // Moves the text box so that its corner sits 8 pixels inside the picture's top-left
        // corner.
        const QRect placed = box.translated(target.topLeft() - box.topLeft() + QPoint(8, 8));
        painter.fillRect(placed, QColor(0, 0, 0, 160));
        painter.setPen(Qt::white);
        painter.drawText(placed, Qt::AlignCenter, caption_);
    }
}
