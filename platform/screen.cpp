/*
 * Keeps one TScreen, reached through the global Screen pointer, that reports the primary screen's
 * size and depth and sets the application-wide cursor through Qt's override-cursor stack. Without
 * a primary screen the sizes are 0 and the depth 32, unless an override depth is set.
 */
#include "screen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {
TScreen theScreen;
}
TScreen* Screen = &theScreen;

int TScreen::Width() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 0;
}

int TScreen::Height() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

int TScreen::BitsPerPixel() const {
    if (bitsOverride_ > 0) return bitsOverride_;
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->depth() : 32;
}

void TScreen::SetCursor(TCursor cursor) {
    if (cursor == cursor_) return;
    // One override cursor at most, so that crDefault always brings the normal cursors back.
    if (cursor == crDefault) {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    } else {
        // crHourGlass becomes the wait cursor; every other non-default value, crHandPoint
        // included, becomes the pointing hand.
        const QCursor shape(cursor == crHourGlass ? Qt::WaitCursor : Qt::PointingHandCursor);
        if (QGuiApplication::overrideCursor())
            QGuiApplication::changeOverrideCursor(shape);
        else
            QGuiApplication::setOverrideCursor(shape);
    }
    cursor_ = cursor;
}
