/*
 * Builds the about box by hand at fixed pixel positions. It is a black, non-resizable, stay-on-top
 * dialog centred on the screen, holding two images and four white-on-black labels. Both helpers
 * create the label as a child of the form, so the form owns it, and hand it back to be stored in
 * the matching member. About starts null.
 */
#include "uAbout.h"

#include <QIcon>

TAbout* About = nullptr;

namespace {
QLabel* picture(QWidget* parent, const QString& resource, int left, int top, int width, int height,
                const QString& description) {
    auto* label = new QLabel(parent);
    label->setGeometry(left, top, width, height);
    // QIcon renders the SVG at exactly the label's size, so the artwork is scaled to fit, not
    // cropped.
    label->setPixmap(QIcon(resource).pixmap(width, height));
    label->setAccessibleName(description);
    return label;
}

QLabel* staticText(QWidget* parent, const QString& text, int left, int top, const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // The black background matches the form's colour, so the labels show no box of their own.
    label->setStyleSheet(QStringLiteral("color: white; background: black;"));
    label->move(left, top);
    // The label is fitted to its text in the chosen font, so only its top-left corner is fixed by
    // the caller.
    label->adjustSize();
    return label;
}
} // namespace

TAbout::TAbout() : TForm(TFormKind::Dialog) {
    setObjectName(QStringLiteral("About"));
    SetCaption(QStringLiteral("About"));
    SetColor(Qt::black);
    SetFormStyle(fsStayOnTop);
    SetBorderStyle(bsSingle); // an about box has nothing to gain from resizing
    SetBorderIcons(biSystemMenu);
    SetPosition(poScreenCenter);
    // The child positions below are laid out for this 429 by 299 size.
    SetBounds(0, 0, 429, 299);

    Image1 =
        picture(this, QStringLiteral(":/vimar/about-logo.svg"), 56, 16, 273, 97, QStringLiteral("Vimar"));
    Image2 =
        picture(this, QStringLiteral(":/vimar/about-art.svg"), 133, 112, 156, 57, QStringLiteral("Pictures"));

    QFont text(QStringLiteral("MS Sans Serif"));
    text.setPixelSize(11);
    StaticText1 = staticText(this, QStringLiteral("Vimar image viewer and converter"), 154, 182, text);
    StaticText2 = staticText(this, QStringLiteral("Version 1.0"), 165, 198, text);
    // The copyright sign by its Unicode value: a font with the classic symbol encoding would draw another
    // glyph.
    QFont symbol(QStringLiteral("Serif"));
    symbol.setPixelSize(11);
    StaticText3 = staticText(this, QString(QChar(0x00A9)), 150, 232, symbol);
    QFont small(QStringLiteral("MS Sans Serif"));
    small.setPixelSize(8);
    // Placed just right of the sign at 150, 232, so the sign and this line read as one.
    StaticText4 =
        staticText(this, QStringLiteral("2026 The Vimar developers. All rights reserved."), 158, 237, small);
}
