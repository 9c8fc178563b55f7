/*
 * A dialog for choosing a folder: a folder list, a drive box that moves that list through its
 * DirList link, a file list that follows the folder list through OnChange, and Cancel and OK
 * buttons. OK closes with Tag set to 1 and Cancel with Tag set to 0. Every show resets the file
 * mask from the browser's checkbox. Esc and Enter are caught at form level, so they reach the
 * buttons whatever control has focus.
 */
#include "dir_form.h"

#include "io/formats.h"
#include "uImagebr.h"

#include <QKeyEvent>
#include <QStyle>

// Starts null; nothing in this file assigns it.
TForm2* Form2 = nullptr;

namespace {
// Both buttons sit on the same row at y 152 with a fixed 75 by 25 size; only their left edge
// differs (Cancel at 184, OK at 272).
QPushButton* bitButton(QWidget* parent, const QString& caption, QStyle::StandardPixmap glyph, int left) {
    auto* button = new QPushButton(parent->style()->standardIcon(glyph), caption, parent);
    button->setGeometry(left, 152, 75, 25);
    return button;
}
} // namespace

TForm2::TForm2(QWidget* owner) : TForm(TFormKind::Dialog, owner) {
    setObjectName(QStringLiteral("Form2"));
    SetCaption(QStringLiteral("Directory"));
    SetPosition(poScreenCenter);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    SetBounds(0, 0, 362, 209);

    DirectoryListBox1 = new TDirectoryListBox(this);
    DirectoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
    DirectoryListBox1->setGeometry(8, 8, 153, 137);
    DirectoryListBox1->SetItemHeight(16);
    DriveComboBox1 = new TDriveComboBox(this);
    DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
    DriveComboBox1->setGeometry(8, 154, 153, 19);
    // Picking a drive calls DirectoryListBox1->SetDrive through this link, which then fires
    // OnChange and relists the files.
    DriveComboBox1->DirList = DirectoryListBox1;
    BitBtn = bitButton(this, QStringLiteral("Cancel"), QStyle::SP_DialogCancelButton, 184);
    BitBtn->setObjectName(QStringLiteral("BitBtn"));
    BitBtn1 = bitButton(this, QStringLiteral("OK"), QStyle::SP_DialogOkButton, 272);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    FileListBox1 = new TFileListBox(this);
    FileListBox1->setObjectName(QStringLiteral("FileListBox1"));
    FileListBox1->setGeometry(184, 8, 161, 137);
    FileListBox1->SetItemHeight(13);
    // The masks are joined with ';' because TFileListBox splits its mask on ';'. FormShow replaces
    // this mask each time the dialog is shown.
    FileListBox1->SetMask(ip::browserMasks().join(QLatin1Char(';')));
    setTabOrder(DirectoryListBox1, DriveComboBox1);
    setTabOrder(DriveComboBox1, BitBtn);
    setTabOrder(BitBtn, BitBtn1);
    setTabOrder(BitBtn1, FileListBox1);

    DirectoryListBox1->OnChange = [this](TObject* s) { DirectoryListBox1Change(s); };
    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { Application->Guard([&] { BitBtn1Click(BitBtn1); }); });
    connect(BitBtn, &QPushButton::clicked, this,
            [this] { Application->Guard([&] { BitBtnClick(BitBtn); }); });
    OnShow = [this](TObject* s) { FormShow(s); };
    // While the form is hidden, the file list only marks itself stale. The real listing happens on
    // first show.
    FileListBox1->SetDirectory(DirectoryListBox1->Directory());
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    // Esc presses the cancel button and Enter the default one, wherever the focus is (the directory list
    // keeps Enter for itself).
    if (event->key() == Qt::Key_Escape) {
        BitBtn->click();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        BitBtn1->click();
        return;
    }
    TForm::keyPressEvent(event);
}

void TForm2::FormShow(TObject*) {
    const ip::Codec* bitmaps = ip::codecForExtension(u".BMP");
    // This reads Browse's checkbox, so Browse must exist before the dialog is shown. If it is
    // checked, only the BMP codec's mask is used. Otherwise browserMasks is given that codec, and
    // the result is joined with ';'.
    FileListBox1->SetMask(Browse->CheckBox1->isChecked() ? ip::fileMask(*bitmaps)
                                                         : ip::browserMasks(bitmaps).join(QLatin1Char(';')));
}

void TForm2::DirectoryListBox1Change(TObject*) {
    FileListBox1->SetDirectory(DirectoryListBox1->Directory());
}

void TForm2::BitBtn1Click(TObject*) {
    // Tag set before Close is how OK (1) and Cancel (0) are told apart after the dialog closes.
    Tag = 1;
    Close();
}

void TForm2::BitBtnClick(TObject*) {
    Tag = 0;
    Close();
}
