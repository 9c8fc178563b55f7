// The thumbnail browser: a folder's images in a grid of four by four.
#pragma once

#include "controls.h"
#include "forms.h"
#include "thumbnail/loader.h"
#include "tpmultiimage.h"
#include "undo.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <memory>

// A raised box framing a thumbnail; while its cell has the keyboard focus, a focus frame instead.
class TBevel : public QFrame {
    Q_OBJECT
public:
    explicit TBevel(QWidget* parent);
    bool FocusMark() const { return focusMark_; }
    void SetFocusMark(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool focusMark_ = false;
};

class TBrowse : public TForm {
    Q_OBJECT
public:
    TBrowse();
    ~TBrowse() override;

    QPushButton* btnChangeDir;
    QScrollBar* ScrollBar1;
    TPanel* Panel1;
    QCheckBox* CheckBox1;
    QLabel* lblDir;
    QLabel* lblStatus;

    QStringList FileNames;
    qint32 LastPosition = 0;

    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void ScrollBar1Change(TObject* Sender);
    void OnImageClick(TObject* Sender);
    void btnChangeDirClick(TObject* Sender);
    void CheckBox1Click(TObject* Sender);

    // The browser's operations; the directory chooser's handler uses them too.
    void BuildFileList();
    void FindFiles(const QString& mask);
    void UpdateStatus();
    void CreateGrid();
    void LoadPage(int position);

    // The grid from the keyboard: one cell at a time takes the focus (Tab reaches it), the arrow keys, Home
    // and End move it from file to file, scrolling a row when it leaves the page, and Enter opens the
    // cell's file as a double-click does. A mouse does not focus a cell.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The cell (0 to 15, row by row) that the grid's focus is on, or would be when the grid takes it.
    int FocusCell() const { return focusCell_; }
    // Whether cell c shows a file (a name under it): only such cells are read out and take the focus.
    bool CellShowsFile(int c) const;
    // The cell of an image control of the grid, or -1.
    int CellOf(const QObject* image) const;

    // The thumbnails the cells show come from here.
    ip::ThumbnailLoader& Thumbnails() { return *thumbnails_; }
    // Whether every cell shown has its thumbnail (or knows it has none).
    bool PageComplete() const;

protected:
    bool event(QEvent* event) override;

private:
    // What a cell holds besides the small picture it shows: the file whose whole picture it stands for
    // (read again when a double-click or an undo needs it), and the thumbnail it waits for.
    struct Cell {
        QString path; // empty: the cell's picture is empty
        ip::ThumbnailSource source = ip::ThumbnailSource::ByName;
        int bits = 24;
        bool dither = true;
        QString waitingFor; // key id of the thumbnail not yet shown
    };
    void moveFocus(int key);
    void settleFocus(bool focusInGrid);
    bool gridHasFocus() const;
    void show(int index, const ip::Thumbnail& thumbnail);
    void thumbnailReady(const QString& keyId);
    // Thumbnails are made at the cell's size in the screen's device pixels; a loader for the scale now.
    void makeLoader();
    ip::UndoStack::Producer fullPictureOf(const Cell& cell) const;
    QImage fullPicture(const Cell& cell) const;

    Cell cells_[16];
    std::unique_ptr<ip::ThumbnailLoader> thumbnails_;
    int shownPosition_ = 0;       // the position LoadPage last showed, for the direction of prefetching
    bool pageErrorShown_ = false; // one message per page for files the bitmap reader refuses
    int focusCell_ = 0;
};

// The browser's unit-level state: the folder browsed, with its trailing delimiter, and the grid's
// controls, row by row.
extern QString CurrentDir;
extern TPMultiImage* CellImages[4][4];
extern TBevel* CellBevels[4][4];
extern QLabel* CellLabels[4][4];

extern TBrowse* Browse;
