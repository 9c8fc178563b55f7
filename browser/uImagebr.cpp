#include "uImagebr.h"

#include "Ufullscr.h"
#include "clipboard.h"
#include "codec.h"
#include "dir_form.h"
#include "filesearch.h"
#include "multiimage.h"
#include "screen.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>

TBrowse* Browse = nullptr;
QString CurrentDir;
TPMultiImage* CellImages[4][4] = {};
TBevel* CellBevels[4][4] = {};
QLabel* CellLabels[4][4] = {};

namespace {

const QSize kCell(76, 71);
// Rows decoded ahead of the grid in the direction of scrolling, and behind it.
constexpr int kRowsAhead = 2;
constexpr int kRowsBehind = 1;

QFont arial8() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    return font;
}

TPMultiImage* cellImage(int k) {
    return CellImages[k / 4][k % 4];
}
QLabel* cellLabel(int k) {
    return CellLabels[k / 4][k % 4];
}

} // namespace

TBevel::TBevel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

TBrowse::TBrowse() : TForm(TFormKind::Dialog) {
    setObjectName(QStringLiteral("Browse"));
    SetCaption(QStringLiteral("Browser"));
    SetPosition(poScreenCenter);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    SetBounds(0, 0, 397, 509);

    btnChangeDir = new QPushButton(QStringLiteral("Change Dir..."), this);
    btnChangeDir->setObjectName(QStringLiteral("btnChangeDir"));
    btnChangeDir->setGeometry(8, 416, 75, 25);
    btnChangeDir->setFont(arial8());
    ScrollBar1 = new QScrollBar(Qt::Vertical, this);
    ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
    ScrollBar1->setAccessibleName(QStringLiteral("Rows"));
    ScrollBar1->setGeometry(360, 8, 16, 433);
    ScrollBar1->setMinimum(0);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    Panel1 = new TPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 456, 369, 25);
    CheckBox1 = new QCheckBox(QStringLiteral("BMP Files Only"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    // The layout's 97 pixels were measured in another font; the caption must not be clipped, and up to the
    // scroll bar there is room for it.
    CheckBox1->setGeometry(232, 424, std::clamp(CheckBox1->sizeHint().width(), 97, 360 - 232), 17);
    lblDir = new QLabel(this);
    lblDir->setObjectName(QStringLiteral("lblDir"));
    lblDir->setFont(arial8());
    lblDir->move(88, 424);
    lblStatus = new QLabel(Panel1);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setFont(arial8());
    lblStatus->setAlignment(Qt::AlignCenter);
    lblStatus->move(8, 6);
    setTabOrder(btnChangeDir, ScrollBar1);
    setTabOrder(ScrollBar1, Panel1);
    setTabOrder(Panel1, CheckBox1);

    connect(btnChangeDir, &QPushButton::clicked, this,
            [this] { Application->Guard([&] { btnChangeDirClick(btnChangeDir); }); });
    connect(ScrollBar1, &QScrollBar::valueChanged, this,
            [this] { Application->Guard([&] { ScrollBar1Change(ScrollBar1); }); });
    connect(CheckBox1, &QCheckBox::clicked, this,
            [this] { Application->Guard([&] { CheckBox1Click(CheckBox1); }); });
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

    thumbnails_ = std::make_unique<ip::ThumbnailLoader>(kCell);
    connect(thumbnails_.get(), &ip::ThumbnailLoader::ready, this, &TBrowse::thumbnailReady);
}

TBrowse::~TBrowse() {
    // The workers go first: nothing may arrive for a cell being freed.
    thumbnails_.reset();
    FileNames.clear();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            delete CellImages[i][j];
            delete CellBevels[i][j];
            delete CellLabels[i][j];
            CellImages[i][j] = nullptr;
            CellBevels[i][j] = nullptr;
            CellLabels[i][j] = nullptr;
        }
}

void TBrowse::FormCreate(TObject*) {
    CurrentDir = ExtractFilePath(QCoreApplication::applicationFilePath());
    BuildFileList();
    UpdateStatus();
    CreateGrid();
    Screen->SetCursor(crHourGlass);
    LoadPage(0);
    Screen->SetCursor(crDefault);
}

void TBrowse::BuildFileList() {
    FileNames = QStringList();
    lblDir->setText(CurrentDir);
    lblDir->adjustSize();
    if (CheckBox1->isChecked()) {
        FindFiles(QStringLiteral("*.bmp"));
    } else {
        for (const char* mask : {"*.jpg", "*.tif", "*.png", "*.pcx", "*.gif"})
            FindFiles(QLatin1String(mask));
    }
}

void TBrowse::FindFiles(const QString& mask) {
    // The list stays sorted in the user's order, case ignored; of names comparing equal, the one found
    // first stays. Sorting the new names once and merging is what keeps a folder of ten thousand files
    // quick, where inserting them one by one would move the list's tail each time.
    QStringList found = FindEntries(CurrentDir, mask);
    if (found.isEmpty()) return;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto less = [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; };
    std::stable_sort(found.begin(), found.end(), less);
    found.erase(std::unique(found.begin(), found.end(),
                            [&](const QString& a, const QString& b) { return collator.compare(a, b) == 0; }),
                found.end());
    QStringList merged;
    merged.reserve(FileNames.size() + found.size());
    qsizetype i = 0, j = 0;
    while (i < FileNames.size() || j < found.size()) {
        if (j == found.size()) {
            merged.append(FileNames[i++]);
        } else if (i == FileNames.size()) {
            merged.append(found[j++]);
        } else {
            const int order = collator.compare(FileNames[i], found[j]);
            if (order <= 0) merged.append(FileNames[i++]);
            if (order == 0) ++j; // already listed
            if (order > 0) merged.append(found[j++]);
        }
    }
    FileNames = std::move(merged);
}

void TBrowse::UpdateStatus() {
    const int n = int(FileNames.size());
    lblStatus->setText(QString::number(n) + QStringLiteral(" Total Images - ") +
                       QStringLiteral("Double Click to View Full Size"));
    lblStatus->adjustSize();
    // A maximum below the position moves the position down, and that change runs the handler too.
    ScrollBar1->setMaximum(n / 4);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setValue(0);
    LastPosition = ScrollBar1->value();
}

void TBrowse::CreateGrid() {
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) {
            const int top = 95 * i - 75, left = 85 * j - 80;
            auto* bevel = new TBevel(this);
            bevel->setGeometry(left, top, 80, 75);
            bevel->show();
            CellBevels[i - 1][j - 1] = bevel;

            auto* image = new TPMultiImage(this);
            image->hide();
            image->OnDblClick = [this](TObject* s) { OnImageClick(s); };
            image->SetBounds(left + 2, top + 2, bevel->width() - 4, bevel->height() - 4);
            image->SetStretch(true);
            image->SetStretchRatio(false);
            image->setAccessibleName(QStringLiteral("Thumbnail"));
            CellImages[i - 1][j - 1] = image;

            auto* label = new QLabel(this);
            label->setGeometry(left, top + 79, 80, 10);
            label->hide();
            label->setFont(arial8());
            label->setAlignment(Qt::AlignCenter);
            CellLabels[i - 1][j - 1] = label;
        }
}

void TBrowse::LoadPage(int position) {
    const int n = int(FileNames.size());
    const int first = 4 * position;
    int last = first + 15;
    if (last >= n) last = n - 1;
    const bool bitmaps = CheckBox1->isChecked();
    const ip::ThumbnailSource source =
        bitmaps ? ip::ThumbnailSource::PlatformBitmap : ip::ThumbnailSource::ByName;
    pageErrorShown_ = false;

    std::vector<ip::ThumbnailKey> wanted;
    std::vector<std::pair<int, ip::ThumbnailKey>> ready;
    for (int c = 0; c < 16; ++c) {
        const int k = first + c;
        TPMultiImage* image = cellImage(c);
        QLabel* label = cellLabel(c);
        Cell& cell = cells_[c];
        if (k > last) {
            // Hidden with what they showed; a thumbnail still on its way no longer concerns them.
            image->hide();
            label->hide();
            cell.waitingFor.clear();
            continue;
        }
        image->show();
        const QString name = FileNames[k];
        const QString path = CurrentDir + name;
        if (bitmaps) {
            // The bitmap reader replaces the picture and pushes nothing onto the undo stack.
            cell.path = path;
            cell.source = source;
        } else {
            // A load by name pushes the picture it replaces whenever the file is there to be read: here the
            // way to read that picture again, so only an undo that reaches it pays for the decoding.
            const QFileInfo info(path);
            const bool readable = info.isFile() && info.isReadable() && ip::codecForFileName(path);
            if (readable && image->ILUndo) {
                if (cell.path.isEmpty())
                    ip::UndoStack::instance().push(QImage());
                else
                    ip::UndoStack::instance().pushLazy(fullPictureOf(cell));
            }
            cell.path = info.isFile() ? path : QString();
            cell.source = source;
            cell.bits = image->readColorClass();
            cell.dither = image->ImageDither;
        }
        const ip::ThumbnailKey key = ip::ThumbnailKey::of(path, source);
        cell.waitingFor = key.id();
        if (thumbnails_->cached(key)) {
            ready.emplace_back(c, key);
        } else {
            image->setPicture(QImage());
            wanted.push_back(key);
        }
        label->setText(name);
        label->adjustSize();
        label->show();
        image->setAccessibleName(name);
    }

    // The rows next in the direction of scrolling, nearest first, then a row behind.
    std::vector<ip::ThumbnailKey> prefetch;
    const bool forward = position >= shownPosition_;
    const auto add = [&](int k) {
        if (k >= 0 && k < n) prefetch.push_back(ip::ThumbnailKey::of(CurrentDir + FileNames[k], source));
    };
    for (int r = 0; r < kRowsAhead * 4; ++r)
        add(forward ? first + 16 + r : first - 1 - r);
    for (int r = 0; r < kRowsBehind * 4; ++r)
        add(forward ? first - 1 - r : first + 16 + r);
    shownPosition_ = position;
    thumbnails_->schedule(wanted, prefetch);

    for (const auto& [c, key] : ready)
        show(c, *thumbnails_->cached(key));
}

void TBrowse::show(int index, const ip::Thumbnail& thumbnail) {
    Cell& cell = cells_[index];
    cell.waitingFor.clear();
    cellImage(index)->setPicture(thumbnail.image);
    if (!thumbnail.error.isEmpty()) {
        // The bitmap reader refused the file: the cell keeps its name over an empty picture, and the page
        // says so once, however many of its files are refused.
        cell.path.clear();
        if (!pageErrorShown_) {
            pageErrorShown_ = true;
            Application->ShowException(thumbnail.error);
        }
    }
}

void TBrowse::thumbnailReady(const QString& keyId) {
    const ip::Thumbnail* found = nullptr;
    for (int c = 0; c < 16; ++c) {
        if (cells_[c].waitingFor != keyId) continue;
        if (!found) found = thumbnails_->cachedById(keyId);
        if (found) show(c, *found);
    }
}

bool TBrowse::PageComplete() const {
    for (int c = 0; c < 16; ++c)
        if (!cells_[c].waitingFor.isEmpty()) return false;
    return true;
}

void TBrowse::ScrollBar1Change(TObject*) {
    const int p = ScrollBar1->value();
    if (p != LastPosition) LoadPage(p);
    LastPosition = p;
}

QImage TBrowse::fullPicture(const Cell& cell) const {
    return fullPictureOf(cell)();
}

ip::UndoStack::Producer TBrowse::fullPictureOf(const Cell& cell) const {
    const QString path = cell.path;
    if (cell.source == ip::ThumbnailSource::PlatformBitmap)
        return [path]() -> QImage {
            try {
                return ip::readPlatformBitmap(path);
            } catch (...) {
                return QImage(); // gone or changed since it was shown
            }
        };
    const int bits = cell.bits;
    const bool dither = cell.dither;
    return [path, bits, dither] { return ip::readFullPicture(path, bits, dither); };
}

int TBrowse::cellOf(QObject* image) const {
    for (int c = 0; c < 16; ++c)
        if (cellImage(c) == image) return c;
    return -1;
}

void TBrowse::OnImageClick(TObject* Sender) {
    const int c = cellOf(Sender);
    if (c < 0) return;
    // The cell shows a small rendition; what goes to the clipboard is the whole picture, read now.
    QImage picture;
    if (!cells_[c].path.isEmpty()) {
        Screen->SetCursor(crHourGlass);
        picture = fullPicture(cells_[c]);
        Screen->SetCursor(crDefault);
    }
    if (!picture.isNull()) Clipboard()->Assign(picture);
    FullSlide->MultiImage1->PasteFromClipboard();
    FullSlide->ShowModal();
    FullSlide->MultiImage1->SetTileWindow(false);
}

void TBrowse::FormClose(TObject*, TCloseAction&) {
    thumbnails_->cancelPending();
    for (int c = 0; c < 16; ++c) {
        cellImage(c)->setImageName(QString());
        cellImage(c)->setAccessibleName(QStringLiteral("Thumbnail"));
        cells_[c].path.clear();
        cells_[c].waitingFor.clear();
        cellLabel(c)->setText(QString());
        cellLabel(c)->adjustSize();
    }
    lblStatus->setText(QString());
    lblStatus->adjustSize();
}

void TBrowse::CheckBox1Click(TObject*) {
    // The list follows the box at once, so the files listed and the way they are read always agree.
    BuildFileList();
    UpdateStatus();
    Screen->SetCursor(crHourGlass);
    LoadPage(0);
    Screen->SetCursor(crDefault);
}

void TBrowse::btnChangeDirClick(TObject*) {
    const QString oldDir = CurrentDir;
    {
        // Freed when this block is left, also when preparing the chooser fails.
        std::unique_ptr<TForm2> chooser(new TForm2(this));
        chooser->DriveComboBox1->SetDrive(DriveOf(CurrentDir));
        chooser->DirectoryListBox1->SetDirectory(CurrentDir.chopped(1));
        chooser->ShowModal();
        if (chooser->Tag != 0) CurrentDir = chooser->DirectoryListBox1->Directory() + QLatin1Char('/');
    }
    if (CurrentDir == oldDir) return;
    BuildFileList();
    UpdateStatus();
    Screen->SetCursor(crHourGlass);
    LoadPage(0);
    Screen->SetCursor(crDefault);
}
