#include "previewview.h"

#include <QPainter>

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Preview"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PreviewView::setImage(const QImage& image) {
    image_ = image;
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
    QSize drawn = image_.size();
    if (drawn.width() > width() || drawn.height() > height()) drawn.scale(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
    if (!caption_.isEmpty()) {
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        const QRect box = painter.fontMetrics().boundingRect(caption_).adjusted(-8, -4, 8, 4);
        const QRect placed = box.translated(target.topLeft() - box.topLeft() + QPoint(8, 8));
        painter.fillRect(placed, QColor(0, 0, 0, 160));
        painter.setPen(Qt::white);
        painter.drawText(placed, Qt::AlignCenter, caption_);
    }
}
