#include "uImagebr.h"

#include "Ufullscr.h"
#include "clipboard.h"
#include "collation.h"
#include "devicepixels.h"
#include "dir_form.h"
#include "filesearch.h"
#include "io/codec.h"
#include "io/formats.h"
#include "io/load.h"
#include "multiimage.h"
#include "screen.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTimer>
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

// The folder's caption. Its text is the whole path, which its tooltip and a screen reader give; it is drawn
// elided in the middle where the path is wider than the room left of the check box, and never grows past it.
class PathLabel : public QLabel {
public:
    PathLabel(QWidget* parent, int room) : QLabel(parent), room_(room) {}

    QSize sizeHint() const override {
        QSize size = QLabel::sizeHint();
        size.setWidth(std::min(size.width(), room_));
        return size;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
        style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
    }

private:
    int room_;
};

// A thumbnail as a screen reader sees it: an item named by its file, whose default action shows the file
// over the whole screen as a double-click does. A cell that shows no file is not there for it.
class CellInterface : public QAccessibleWidget {
public:
    explicit CellInterface(TPMultiImage* image) : QAccessibleWidget(image, QAccessible::ListItem) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return showsFile() ? cellLabel(index())->text() : QString();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (!showsFile()) {
            state.invisible = true;
            state.focusable = false;
        }
        return state;
    }
    QStringList actionNames() const override {
        if (!showsFile()) return {};
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    QString localizedActionDescription(const QString& name) const override {
        if (name == pressAction()) return QStringLiteral("Shows the picture over the whole screen");
        return QAccessibleWidget::localizedActionDescription(name);
    }
    void doAction(const QString& name) override {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (!showsFile()) return;
        // From the event loop: the full-screen view is modal, and whoever asked for the action must have
        // its answer before that view's loop starts.
        QPointer<QObject> image(object());
        QTimer::singleShot(0, image, [image] {
            if (auto* browser = qobject_cast<TBrowse*>(image ? image->parent() : nullptr))
                Application->Guard([&] { browser->OnImageClick(image); });
        });
    }

private:
    TBrowse* browser() const { return qobject_cast<TBrowse*>(object()->parent()); }
    int index() const {
        const TBrowse* b = browser();
        return b ? b->CellOf(object()) : -1;
    }
    bool showsFile() const {
        const int c = index();
        return c >= 0 && browser()->CellShowsFile(c);
    }
};

QAccessibleInterface* cellInterfaceFactory(const QString&, QObject* object) {
    auto* image = qobject_cast<TPMultiImage*>(object);
    if (!image || !qobject_cast<TBrowse*>(image->parent())) return nullptr;
    return new CellInterface(image);
}

} // namespace

TBevel::TBevel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

void TBevel::SetFocusMark(bool on) {
    if (focusMark_ == on) return;
    focusMark_ = on;
    update();
}

void TBevel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!focusMark_) return;
    // Over the two pixels the thumbnail leaves free all round: the picture itself stays as it is.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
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
    // Up to four pixels short of the check box, which stays above it and clickable whatever the path.
    lblDir = new PathLabel(this, CheckBox1->x() - 4 - 88);
    lblDir->setObjectName(QStringLiteral("lblDir"));
    lblDir->setFont(arial8());
    lblDir->move(88, 424);
    CheckBox1->raise();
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

    static const bool cellsReadable = (QAccessible::installFactory(cellInterfaceFactory), true);
    Q_UNUSED(cellsReadable);

    makeLoader();
}

void TBrowse::makeLoader() {
    // Work for the old size is dropped with its loader: nothing of it can arrive for a cell any more.
    thumbnails_ = std::make_unique<ip::ThumbnailLoader>(ip::toDevice(kCell, devicePixelRatioF()));
    connect(thumbnails_.get(), &ip::ThumbnailLoader::ready, this, &TBrowse::thumbnailReady);
}

bool TBrowse::event(QEvent* event) {
    const bool result = TForm::event(event);
    if (event->type() == QEvent::ScreenChangeInternal && thumbnails_ &&
        thumbnails_->cell() != ip::toDevice(kCell, devicePixelRatioF())) {
        // On a screen of another scale the cells shown are asked for again at its resolution; until the
        // new thumbnails come, the old ones are drawn stretched. Nothing else about the page changes.
        makeLoader();
        std::vector<ip::ThumbnailKey> wanted;
        for (int c = 0; c < 16; ++c) {
            Cell& cell = cells_[c];
            if (cell.path.isEmpty() || !cellImage(c)->isVisible()) continue;
            wanted.push_back(ip::ThumbnailKey::of(cell.path, cell.source));
            cell.waitingFor = wanted.back().id();
        }
        thumbnails_->schedule(wanted);
    }
    return result;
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
    lblDir->setToolTip(CurrentDir);
    lblDir->adjustSize();
    const ip::Codec* bitmaps = ip::codecForExtension(u".BMP");
    if (CheckBox1->isChecked()) {
        FindFiles(ip::fileMask(*bitmaps));
    } else {
        // One pass over the folder for the other formats' masks, merged as a FindFiles call for each would
        // be.
        FileNames = MergeForUser(FindEntries(CurrentDir, ip::browserMasks(bitmaps)));
    }
}

void TBrowse::FindFiles(const QString& mask) {
    // The list stays sorted in the user's order, case ignored; of names comparing equal, the one found
    // first stays.
    QStringList found = FindEntries(CurrentDir, mask);
    if (found.isEmpty()) return;
    FileNames = MergeForUser({FileNames, found});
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
            image->SetSrgbContent(true);
            image->setFocusPolicy(Qt::NoFocus); // settleFocus gives it to one cell that shows a file
            image->installEventFilter(this);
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
    // Hiding a cell that has the focus passes the focus on; the grid takes it back below.
    const bool focusInGrid = gridHasFocus();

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
            if (ip::loadableByName(path) && image->ILUndo) {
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
    settleFocus(focusInGrid);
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

int TBrowse::CellOf(const QObject* image) const {
    for (int c = 0; c < 16; ++c)
        if (CellImages[c / 4][c % 4] && cellImage(c) == image) return c;
    return -1;
}

bool TBrowse::CellShowsFile(int c) const {
    return cellImage(c)->isVisibleTo(this) && !cellLabel(c)->text().isEmpty();
}

bool TBrowse::gridHasFocus() const {
    return CellOf(QApplication::focusWidget()) >= 0;
}

void TBrowse::settleFocus(bool focusInGrid) {
    if (!CellImages[0][0]) return; // the grid is not made yet
    // The focus cell shows a file: where the page ends before it, the page's last file.
    int c = std::clamp(focusCell_, 0, 15);
    while (c > 0 && !CellShowsFile(c))
        --c;
    focusCell_ = c;
    const bool any = CellShowsFile(c);
    // Tab reaches the grid at that cell alone; a click focuses no cell, so a mouse user never sees a frame.
    for (int k = 0; k < 16; ++k)
        cellImage(k)->setFocusPolicy(any && k == c ? Qt::TabFocus : Qt::NoFocus);
    if (focusInGrid && any && !cellImage(c)->hasFocus()) cellImage(c)->setFocus(Qt::OtherFocusReason);
}

void TBrowse::moveFocus(int key) {
    const int n = int(FileNames.size());
    const int first = 4 * ScrollBar1->value();
    const int item = first + focusCell_;
    if (!CellShowsFile(focusCell_) || item >= n) return;
    int target = item;
    switch (key) {
    case Qt::Key_Left:
        target = item - 1;
        break;
    case Qt::Key_Right:
        target = item + 1;
        break;
    case Qt::Key_Up:
        target = item - 4;
        break;
    case Qt::Key_Down:
        target = item + 4;
        // Into a last row too short to have this column: its last file.
        if (target >= n && item / 4 < (n - 1) / 4) target = n - 1;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = n - 1;
        break;
    default:
        return;
    }
    if (target < 0 || target >= n || target == item) return;
    // As the scroll bar does: the grid moves by whole rows, just far enough to show the target, and the
    // scroll bar's own handler loads the page.
    int position = ScrollBar1->value();
    if (target < first)
        position = target / 4;
    else if (target > first + 15)
        position = target / 4 - 3;
    const QWidget* before = QApplication::focusWidget();
    focusCell_ = target - 4 * position;
    ScrollBar1->setValue(position);
    settleFocus(true);
    // The focus stayed on the same cell, which now shows another file: say so as a move of the focus.
    if (QApplication::focusWidget() == before && QAccessible::isActive()) {
        QAccessibleEvent moved(cellImage(focusCell_), QAccessible::Focus);
        QAccessible::updateAccessibility(&moved);
    }
}

bool TBrowse::eventFilter(QObject* watched, QEvent* event) {
    const int c = CellOf(watched);
    if (c < 0) return TForm::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        // Focused some other way (a screen reader's request, say): the focus cell follows.
        if (c != focusCell_ && CellShowsFile(c)) {
            focusCell_ = c;
            settleFocus(false);
        }
        CellBevels[c / 4][c % 4]->SetFocusMark(true);
        break;
    case QEvent::FocusOut:
        CellBevels[c / 4][c % 4]->SetFocusMark(false);
        break;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier) break;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (CellShowsFile(c)) Application->Guard([&] { OnImageClick(watched); });
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
            Application->Guard([&] { moveFocus(key->key()); });
            return true;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
    return TForm::eventFilter(watched, event);
}

void TBrowse::OnImageClick(TObject* Sender) {
    const int c = CellOf(Sender);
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
        cellImage(c)->setAccessibleName(QString());
        cells_[c].path.clear();
        cells_[c].waitingFor.clear();
        cellLabel(c)->setText(QString());
        cellLabel(c)->adjustSize();
    }
    lblStatus->setText(QString());
    lblStatus->adjustSize();
    settleFocus(false); // blank cells take no focus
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
