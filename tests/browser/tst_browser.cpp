// The thumbnail browser and its directory chooser over real folders made by the test: listing, paging,
// the status line, BMP mode, closing, the double-click through the clipboard, undo, and the chooser.
#include "Ufullscr.h"
#include "application.h"
#include "clipboard.h"
#include "dir_form.h"
#include "filesearch.h"
#include "io/codec.h"
#include "startup.h"
#include "uImagebr.h"
#include "undo.h"
#include "uvimarchild.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

QImage testPicture(int width, int height, QRgb tint) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((qRed(tint) + x) & 0xff, (qGreen(tint) + y) & 0xff, qBlue(tint)));
    return image;
}

// Writes `image` through the image pack's own writer for the name's extension.
void writeImage(const QString& path, const QImage& image) {
    const ip::Codec* codec = ip::codecForFileName(path);
    QVERIFY2(codec, qPrintable(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    ip::EncodeOptions options;
    options.jpegQuality = 90;
    QCOMPARE(codec->encode(image, file, options), QString());
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A folder of `count` small pictures named img00.png, img01.png, ...
QString makeFolder(const QTemporaryDir& root, const QString& name, int count, const char* ext = "png") {
    const QString dir = root.filePath(name);
    QDir().mkpath(dir);
    for (int i = 0; i < count; ++i)
        writeImage(
            QStringLiteral("%1/img%2.%3").arg(dir).arg(i, 2, 10, QLatin1Char('0')).arg(QLatin1String(ext)),
            testPicture(40 + i, 30, qRgb(i * 10, 100, 200)));
    return dir + QLatin1Char('/');
}

// Points the browser at `dir` as a change of directory does.
void browse(const QString& dir) {
    CurrentDir = dir;
    Browse->BuildFileList();
    Browse->UpdateStatus();
    Browse->LoadPage(0);
    QTRY_VERIFY(Browse->PageComplete());
}

QStringList shownNames() {
    QStringList names;
    for (int k = 0; k < 16; ++k)
        names << (CellLabels[k / 4][k % 4]->isVisibleTo(Browse) ? CellLabels[k / 4][k % 4]->text()
                                                                : QString());
    return names;
}

QString statusFor(int n) {
    return QStringLiteral("%1 Total Images - Double Click to View Full Size").arg(n);
}

// Runs `act` on the chooser once it is up.
int CellOfFocus() {
    return Browse->CellOf(QApplication::focusWidget());
}

void whenChooserShown(const std::function<void(TForm2*)>& act) {
    QTimer::singleShot(0, [act] {
        TForm2* chooser = nullptr;
        QTRY_VERIFY((chooser = Browse->findChild<TForm2*>()) && chooser->isVisible());
        act(chooser);
    });
}

} // namespace

class BrowserTest : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    QStringList messages_;

private slots:
    void initTestCase() {
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            messages_ << r.text;
            return 1;
        });
        CreateVimarForms(*Application);
        QVERIFY(root_.isValid());
    }

    void init() {
        messages_.clear();
        if (Browse->CheckBox1->isChecked()) Browse->CheckBox1->setChecked(false);
    }

    void startsOnTheExecutablesFolder() {
        QCOMPARE(CurrentDir, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
        QCOMPARE(Browse->lblDir->text(), CurrentDir);
        QCOMPARE(Browse->Caption(), QStringLiteral("Browser"));
        QCOMPARE(Browse->Width(), 397);
        QCOMPARE(Browse->Height(), 509);
        QVERIFY(!Browse->isVisible());
    }

    void gridPositions() {
        const int lefts[] = {5, 90, 175, 260}, tops[] = {20, 115, 210, 305};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                QCOMPARE(CellBevels[i][j]->geometry(), QRect(lefts[j], tops[i], 80, 75));
                QCOMPARE(CellImages[i][j]->geometry(), QRect(lefts[j] + 2, tops[i] + 2, 76, 71));
                QCOMPARE(CellLabels[i][j]->pos(), QPoint(lefts[j], tops[i] + 79));
                QVERIFY(CellImages[i][j]->Stretch());
                QVERIFY(!CellImages[i][j]->StretchRatio());
            }
        QCOMPARE(Browse->ScrollBar1->geometry(), QRect(360, 8, 16, 433));
        QCOMPARE(Browse->btnChangeDir->text(), QStringLiteral("Change Dir..."));
        QCOMPARE(Browse->CheckBox1->text(), QStringLiteral("BMP Files Only"));
    }

    void paging_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("firstItem"); // -1: no item shown
        QTest::addColumn<int>("shown");
        QTest::newRow("none") << 0 << 0 << 0 << -1 << 0;
        QTest::newRow("three") << 3 << 0 << 0 << 0 << 3;
        QTest::newRow("sixteen at 0") << 16 << 0 << 4 << 0 << 16;
        QTest::newRow("sixteen at 1") << 16 << 1 << 4 << 4 << 12;
        QTest::newRow("sixteen at 4") << 16 << 4 << 4 << -1 << 0;
        QTest::newRow("seventeen at 4") << 17 << 4 << 4 << 16 << 1;
        QTest::newRow("seventeen at 3") << 17 << 3 << 4 << 12 << 5;
    }
    void paging() {
        QFETCH(int, files);
        QFETCH(int, position);
        QFETCH(int, maximum);
        QFETCH(int, firstItem);
        QFETCH(int, shown);
        const QString dir = makeFolder(root_, QStringLiteral("paging%1").arg(files), files);
        browse(dir);
        QCOMPARE(Browse->lblStatus->text(), statusFor(files));
        QCOMPARE(Browse->ScrollBar1->maximum(), maximum);
        Browse->ScrollBar1->setValue(position);
        QTRY_VERIFY(Browse->PageComplete());
        QCOMPARE(Browse->LastPosition, position);
        const QStringList names = shownNames();
        for (int k = 0; k < 16; ++k) {
            TPMultiImage* image = CellImages[k / 4][k % 4];
            QVERIFY(CellBevels[k / 4][k % 4]->isVisibleTo(Browse));
            if (k < shown) {
                QCOMPARE(names[k], Browse->FileNames[firstItem + k]);
                QVERIFY(image->isVisibleTo(Browse));
                QCOMPARE(image->picture().size(), QSize(76, 71));
                QCOMPARE(image->accessibleName(), names[k]);
            } else {
                QVERIFY2(names[k].isEmpty(), qPrintable(names[k]));
                QVERIFY(!image->isVisibleTo(Browse));
            }
        }
    }

    void thumbnailShowsThePicture() {
        // A half-red, half-blue picture keeps its halves in the cell, stretched to the cell's size.
        const QString dir = root_.filePath(QStringLiteral("halves"));
        QDir().mkpath(dir);
        QImage picture(900, 300, QImage::Format_RGB32);
        picture.fill(qRgb(220, 0, 0));
        for (int y = 0; y < 300; ++y)
            for (int x = 450; x < 900; ++x)
                picture.setPixel(x, y, qRgb(0, 0, 220));
        for (const char* ext : {"jpg", "png", "gif", "pcx", "tif"})
            writeImage(dir + QStringLiteral("/halves.") + QLatin1String(ext), picture);
        browse(dir + QLatin1Char('/'));
        QCOMPARE(Browse->FileNames.size(), 5);
        for (int k = 0; k < 5; ++k) {
            const QImage cell = CellImages[k / 4][k % 4]->picture();
            QVERIFY2(qRed(cell.pixel(10, 35)) > 180 && qBlue(cell.pixel(10, 35)) < 60,
                     qPrintable(Browse->FileNames[k]));
            QVERIFY2(qBlue(cell.pixel(65, 35)) > 180 && qRed(cell.pixel(65, 35)) < 60,
                     qPrintable(Browse->FileNames[k]));
        }
    }

    void backAndForthLoadsEveryMove() {
        const QString dir = makeFolder(root_, QStringLiteral("eight"), 8);
        browse(dir);
        TCloseAction action = caHide;
        Browse->FormClose(Browse, action); // blank cells show whether a page was loaded
        QCOMPARE(CellLabels[0][0]->text(), QString());
        // A change that leaves the position where it was loads nothing.
        Browse->ScrollBar1Change(Browse->ScrollBar1);
        QCOMPARE(CellLabels[0][0]->text(), QString());
        Browse->ScrollBar1->setValue(1);
        QTRY_VERIFY(Browse->PageComplete());
        QCOMPARE(CellLabels[0][0]->text(), QStringLiteral("img04.png"));
        QVERIFY(!CellImages[1][0]->isVisibleTo(Browse));
        Browse->FormClose(Browse, action);
        Browse->ScrollBar1->setValue(0);
        QTRY_VERIFY(Browse->PageComplete());
        QCOMPARE(CellLabels[0][0]->text(), QStringLiteral("img00.png"));
        QCOMPARE(CellLabels[1][0]->text(), QStringLiteral("img04.png"));
        QVERIFY(!CellImages[0][0]->picture().isNull());
    }

    void listingRules() {
        const QString dir = root_.filePath(QStringLiteral("rules"));
        QDir().mkpath(dir);
        const QImage small = testPicture(20, 20, qRgb(1, 2, 3));
        // Case-insensitive order and masks, hidden files, a folder named like an image, formats the
        // browser does not list in this mode.
        for (const char* name : {"b1.jpg", "C2.png", "a3.GIF", ".hidden.tif", "d.pcx", "e.bmp"})
            writeImage(dir + QLatin1Char('/') + QLatin1String(name), small);
        writeBytes(dir + QStringLiteral("/f.jpeg"), "not listed: the mask asks for .jpg");
        QDir().mkpath(dir + QStringLiteral("/folder.jpg"));
        browse(dir + QLatin1Char('/'));
        QCOMPARE(Browse->FileNames, (QStringList{QStringLiteral(".hidden.tif"), QStringLiteral("a3.GIF"),
                                                 QStringLiteral("b1.jpg"), QStringLiteral("C2.png"),
                                                 QStringLiteral("d.pcx"), QStringLiteral("folder.jpg")}));
        // The folder's cell has its name and an empty picture.
        QCOMPARE(CellLabels[1][1]->text(), QStringLiteral("folder.jpg"));
        QVERIFY(CellImages[1][1]->isVisibleTo(Browse));
        QVERIFY(CellImages[1][1]->picture().isNull());
        QVERIFY(!CellImages[0][2]->picture().isNull());
        QVERIFY(messages_.isEmpty());
    }

    void namesDifferingOnlyInCase() {
        const QString dir = root_.filePath(QStringLiteral("cases"));
        QDir().mkpath(dir);
        writeImage(dir + QStringLiteral("/same.png"), testPicture(10, 10, 0));
        writeImage(dir + QStringLiteral("/SAME.png"), testPicture(12, 10, 0));
        writeImage(dir + QStringLiteral("/Same.jpg"), testPicture(14, 10, 0));
        browse(dir + QLatin1Char('/'));
        // Of the two PNGs, the one the search returned first stays.
        const QString firstPng = FindEntries(CurrentDir, QStringLiteral("*.png")).first();
        QCOMPARE(Browse->FileNames, (QStringList{QStringLiteral("Same.jpg"), firstPng}));
        // A name equal to one already listed is not added by a later search either.
        Browse->FindFiles(QStringLiteral("s*.PNG"));
        QCOMPARE(Browse->FileNames, (QStringList{QStringLiteral("Same.jpg"), firstPng}));
    }

    void bmpMode() {
        const QString dir = root_.filePath(QStringLiteral("bitmaps"));
        QDir().mkpath(dir);
        for (const char* name : {"a.bmp", "c.bmp", "d.bmp"})
            writeImage(dir + QLatin1Char('/') + QLatin1String(name), testPicture(30, 20, qRgb(0, 200, 0)));
        writeBytes(dir + QStringLiteral("/b.bmp"), "not a bitmap at all");
        writeBytes(dir + QStringLiteral("/b2.bmp"), "BM also not one");
        browse(dir + QLatin1Char('/'));
        QCOMPARE(Browse->FileNames.size(), 0); // BMP files are not listed with the box clear
        QCOMPARE(Browse->lblStatus->text(), statusFor(0));
        QVERIFY(!CellImages[0][0]->isVisibleTo(Browse));

        // Ticking the box lists the BMP files at once, from position 0.
        Browse->CheckBox1->click();
        QTRY_VERIFY(Browse->PageComplete());
        QCOMPARE(Browse->FileNames.size(), 5);
        QCOMPARE(Browse->lblStatus->text(), statusFor(5));
        // The refused files keep their names over empty pictures; the page goes on; one message.
        QCOMPARE(shownNames().mid(0, 5),
                 (QStringList{QStringLiteral("a.bmp"), QStringLiteral("b.bmp"), QStringLiteral("b2.bmp"),
                              QStringLiteral("c.bmp"), QStringLiteral("d.bmp")}));
        QVERIFY(CellImages[0][1]->picture().isNull());
        QVERIFY(CellImages[0][2]->picture().isNull());
        QVERIFY(!CellImages[0][3]->picture().isNull());
        QVERIFY(!CellImages[1][0]->picture().isNull());
        QCOMPARE(messages_, QStringList{QStringLiteral("Bitmap image is not valid.")});

        Browse->CheckBox1->click();
        QTRY_VERIFY(Browse->PageComplete());
        QCOMPARE(Browse->FileNames.size(), 0);
    }

    void closeAndReopen() {
        const QString dir = makeFolder(root_, QStringLiteral("twenty"), 20);
        browse(dir);
        Browse->ScrollBar1->setValue(2);
        QTRY_VERIFY(Browse->PageComplete());
        QTimer::singleShot(0, [] {
            QTRY_VERIFY(Browse->isVisible());
            Browse->Close();
        });
        Browse->ShowModal();
        // Blank but visible cells, a blank status line; the list and the position are kept.
        for (int k = 0; k < 12; ++k) {
            QVERIFY(CellImages[k / 4][k % 4]->isVisibleTo(Browse));
            QVERIFY(CellImages[k / 4][k % 4]->picture().isNull());
            QCOMPARE(CellLabels[k / 4][k % 4]->text(), QString());
        }
        QCOMPARE(Browse->lblStatus->text(), QString());
        QCOMPARE(Browse->ScrollBar1->value(), 2);
        QCOMPARE(Browse->LastPosition, 2);
        QCOMPARE(Browse->FileNames.size(), 20);
        QCOMPARE(Browse->lblDir->text(), dir);
        // A thumbnail decoded after the close does not come back into a blank cell.
        QTest::qWait(50);
        QVERIFY(CellImages[0][0]->picture().isNull());
        Browse->ScrollBar1->setValue(1);
        QTRY_VERIFY(Browse->PageComplete());
        QCOMPARE(CellLabels[0][0]->text(), QStringLiteral("img04.png"));
        QVERIFY(!CellImages[0][0]->picture().isNull());
    }

    void doubleClickCopiesTheWholePicture() {
        const QString dir = root_.filePath(QStringLiteral("big"));
        QDir().mkpath(dir);
        const QImage picture = testPicture(640, 480, qRgb(10, 20, 30));
        writeImage(dir + QStringLiteral("/big.png"), picture);
        browse(dir + QLatin1Char('/'));
        QImage shown;
        bool tiledWhileShown = true;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(FullSlide->isVisible());
            shown = FullSlide->MultiImage1->picture();
            FullSlide->MultiImage1->SetTileWindow(true);
            tiledWhileShown = FullSlide->MultiImage1->TileWindow();
            FullSlide->Close();
        });
        QTest::mouseDClick(CellImages[0][0], Qt::LeftButton);
        QTRY_VERIFY(!FullSlide->isVisible());
        QVERIFY(Clipboard()->HasBitmap());
        const QImage copied = Clipboard()->Bitmap();
        QCOMPARE(copied.size(), QSize(640, 480));
        QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), picture);
        QCOMPARE(shown.size(), QSize(640, 480));
        QVERIFY(tiledWhileShown);
        QVERIFY(!FullSlide->MultiImage1->TileWindow());
    }

    void doubleClickOnABlankCellKeepsTheClipboard() {
        const QString dir = makeFolder(root_, QStringLiteral("blank"), 2);
        browse(dir);
        TCloseAction action = caHide;
        Browse->FormClose(Browse, action);
        const QImage before = testPicture(33, 22, qRgb(5, 6, 7));
        Clipboard()->Assign(before);
        QImage shown;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(FullSlide->isVisible());
            shown = FullSlide->MultiImage1->picture();
            FullSlide->Close();
        });
        Browse->OnImageClick(CellImages[0][0]);
        QCOMPARE(Clipboard()->Bitmap().convertToFormat(QImage::Format_RGB32), before);
        QCOMPARE(shown.size(), before.size());
    }

    void doubleClickWithAPictureButNoBitmap() {
        const QString dir = makeFolder(root_, QStringLiteral("vector"), 1);
        browse(dir);
        TCloseAction action = caHide;
        Browse->FormClose(Browse, action);
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/svg+xml"),
                      "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
        QGuiApplication::clipboard()->setMimeData(data);
        QVERIFY(Clipboard()->HasPicture());
        QVERIFY(!Clipboard()->HasBitmap());
        QTest::mouseDClick(CellImages[0][0], Qt::LeftButton);
        QCOMPARE(messages_, QStringList{QStringLiteral("Unsupported clipboard format.")});
        QVERIFY(!FullSlide->isVisible());
    }

    void undoAfterBrowsingBringsBackAWholePicture() {
        ip::UndoStack::instance().clear();
        const QString dir = makeFolder(root_, QStringLiteral("undo"), 20);
        browse(dir);
        Browse->ScrollBar1->setValue(1);
        QTRY_VERIFY(Browse->PageComplete());
        // The last cell loaded (row 4, column 4: img19) replaced img15's picture: an undo brings that
        // whole picture back, read only now.
        QVERIFY(ip::UndoStack::instance().lazy(1));
        Child->PMultiImage1->undo();
        QCOMPARE(Child->PMultiImage1->picture().size(), QSize(40 + 15, 30));
        QCOMPARE(Child->PMultiImage1->picture().convertToFormat(QImage::Format_RGB32),
                 testPicture(40 + 15, 30, qRgb(150, 100, 200)));
        Child->PMultiImage1->undo();
        QCOMPARE(Child->PMultiImage1->picture().size(), QSize(40 + 14, 30));
    }

    void hostileFolder() {
        const QString dir = root_.filePath(QStringLiteral("hostile"));
        QDir().mkpath(dir);
        writeBytes(dir + QStringLiteral("/empty.jpg"), QByteArray());
        writeBytes(dir + QStringLiteral("/garbage.png"), QByteArray(5000, '\x55'));
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            ip::codecForExtension(u".PNG")->encode(testPicture(50, 50, 0), buffer, {});
        }
        writeBytes(dir + QStringLiteral("/mislabelled.jpg"), png);
        writeBytes(dir + QStringLiteral("/truncated.png"), png.left(png.size() / 2));
        writeBytes(dir + QStringLiteral("/removed.gif"), "GIF89a");
        writeImage(dir + QStringLiteral("/z_good.tif"), testPicture(30, 30, 0));
        CurrentDir = dir + QLatin1Char('/');
        Browse->BuildFileList();
        Browse->UpdateStatus();
        QFile::remove(dir + QStringLiteral("/removed.gif")); // between listing and loading
        Browse->LoadPage(0);
        QTRY_VERIFY(Browse->PageComplete());
        QCOMPARE(Browse->FileNames.size(), 6);
        // Zero bytes, garbage, a PNG named .jpg and a file removed since the listing: empty cells. (The
        // truncated PNG may show its top rows.)
        for (int k = 0; k < 4; ++k)
            QVERIFY2(CellImages[0][k]->picture().isNull(), qPrintable(Browse->FileNames[k]));
        QVERIFY(!CellImages[1][1]->picture().isNull()); // the good one still shows
        QVERIFY(messages_.isEmpty());

        // The folder vanishes while shown: moving the grid gives empty cells, nothing worse.
        QVERIFY(QDir(dir).removeRecursively());
        Browse->ScrollBar1->setValue(1);
        QTRY_VERIFY(Browse->PageComplete());
        QVERIFY(CellImages[0][0]->picture().isNull());
        QVERIFY(CellImages[0][1]->isVisibleTo(Browse));
    }

    void tenThousandFiles() {
        const QString dir = root_.filePath(QStringLiteral("many"));
        QDir().mkpath(dir);
        for (int i = 0; i < 10000; ++i)
            writeBytes(QStringLiteral("%1/f%2.jpg").arg(dir).arg(i, 5, 10, QLatin1Char('0')), QByteArray());
        browse(dir + QLatin1Char('/'));
        QCOMPARE(Browse->FileNames.size(), 10000);
        QCOMPARE(Browse->ScrollBar1->maximum(), 2500);
        QCOMPARE(Browse->FileNames.first(), QStringLiteral("f00000.jpg"));
        QCOMPARE(Browse->FileNames.last(), QStringLiteral("f09999.jpg"));
        for (int p : {1, 2, 2499, 2500, 1000})
            Browse->ScrollBar1->setValue(p);
        QTRY_VERIFY(Browse->PageComplete());
        QCOMPARE(CellLabels[0][0]->text(), QStringLiteral("f04000.jpg"));
    }

    // --- the directory chooser

    void chooserKeepsTheFolder_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << QStringLiteral("cancel");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("close box") << QStringLiteral("close");
        QTest::newRow("ok on the same folder") << QStringLiteral("ok");
    }
    void chooserKeepsTheFolder() {
        QFETCH(QString, how);
        const QString dir = makeFolder(root_, QStringLiteral("keep"), 9);
        QDir().mkpath(dir + QStringLiteral("sub"));
        browse(dir);
        Browse->ScrollBar1->setValue(1);
        QTRY_VERIFY(Browse->PageComplete());
        QString listed, mask;
        whenChooserShown([&](TForm2* chooser) {
            listed = chooser->DirectoryListBox1->Directory();
            mask = chooser->FileListBox1->Mask();
            QCOMPARE(chooser->FileListBox1->count(), 9);
            QCOMPARE(chooser->Caption(), QStringLiteral("Directory"));
            if (how == QLatin1String("cancel"))
                chooser->BitBtn->click();
            else if (how == QLatin1String("escape"))
                QTest::keyClick(chooser->DirectoryListBox1, Qt::Key_Escape);
            else if (how == QLatin1String("close"))
                chooser->close();
            else
                chooser->BitBtn1->click();
        });
        Browse->btnChangeDir->click();
        QCOMPARE(listed, dir.chopped(1));
        QCOMPARE(mask, QStringLiteral("*.jpg;*.tif;*.png;*.pcx;*.gif"));
        QCOMPARE(CurrentDir, dir);
        QCOMPARE(Browse->ScrollBar1->value(), 1);
        QCOMPARE(CellLabels[0][0]->text(), QStringLiteral("img04.png"));
        QVERIFY(!Browse->findChild<TForm2*>()); // freed once its result was read
    }

    void chooserOtherFolderRebuilds_data() {
        QTest::addColumn<bool>("respell"); // the same folder, spelled otherwise
        QTest::newRow("another folder") << false;
        QTest::newRow("same folder spelled otherwise") << true;
    }
    void chooserOtherFolderRebuilds() {
        QFETCH(bool, respell);
        const QString dir = makeFolder(root_, QStringLiteral("from"), 17);
        const QString other = makeFolder(root_, QStringLiteral("from/to"), 3);
        browse(dir);
        Browse->ScrollBar1->setValue(4); // beyond the new folder's maximum
        QTRY_VERIFY(Browse->PageComplete());
        if (respell) CurrentDir = dir + QStringLiteral("to/../to/");
        whenChooserShown([&](TForm2* chooser) {
            if (!respell) {
                const auto items =
                    chooser->DirectoryListBox1->findItems(QStringLiteral("to"), Qt::MatchEndsWith);
                QCOMPARE(items.size(), 1);
                chooser->DirectoryListBox1->setCurrentItem(items.first());
                QTest::keyClick(chooser->DirectoryListBox1, Qt::Key_Return); // opens it, not OK
                QVERIFY(chooser->isVisible());
                QCOMPARE(chooser->FileListBox1->count(), 3);
            }
            QTest::keyClick(chooser, Qt::Key_Return); // the default button
        });
        Browse->btnChangeDir->click();
        QCOMPARE(CurrentDir, other);
        QCOMPARE(Browse->lblDir->text(), other);
        QCOMPARE(Browse->ScrollBar1->value(), 0);
        QCOMPARE(Browse->ScrollBar1->maximum(), 0);
        QCOMPARE(Browse->lblStatus->text(), statusFor(3));
        QTRY_VERIFY(Browse->PageComplete());
        QCOMPARE(shownNames().mid(0, 4),
                 (QStringList{QStringLiteral("img00.png"), QStringLiteral("img01.png"),
                              QStringLiteral("img02.png"), QString()}));
        QVERIFY(!CellImages[0][0]->picture().isNull());
    }

    void chooserRootOpensAgain() {
        whenChooserShown([](TForm2* chooser) {
            chooser->DirectoryListBox1->SetDirectory(QStringLiteral("/"));
            chooser->BitBtn1->click();
        });
        Browse->btnChangeDir->click();
        QCOMPARE(CurrentDir, QStringLiteral("//"));
        QCOMPARE(Browse->lblDir->text(), QStringLiteral("//"));
        QString opened;
        whenChooserShown([&](TForm2* chooser) {
            opened = chooser->DirectoryListBox1->Directory();
            chooser->BitBtn1->click();
        });
        Browse->btnChangeDir->click();
        QCOMPARE(opened, QStringLiteral("/"));
        QCOMPARE(CurrentDir, QStringLiteral("//")); // "/" + "/" again: unchanged, nothing rebuilt
    }

    void chooserFolderRemovedBetweenUses() {
        const QString dir = makeFolder(root_, QStringLiteral("gone/inner"), 2);
        browse(dir);
        QVERIFY(QDir(dir).removeRecursively());
        QString opened;
        whenChooserShown([&](TForm2* chooser) {
            opened = chooser->DirectoryListBox1->Directory();
            chooser->BitBtn->click();
        });
        Browse->btnChangeDir->click();
        QCOMPARE(opened, root_.filePath(QStringLiteral("gone")));
        QCOMPARE(CurrentDir, dir);
        QVERIFY(messages_.isEmpty());
    }

    void chooserFollowsTheBox() {
        const QString dir = root_.filePath(QStringLiteral("mixed"));
        QDir().mkpath(dir);
        writeImage(dir + QStringLiteral("/one.bmp"), testPicture(8, 8, 0));
        writeImage(dir + QStringLiteral("/two.png"), testPicture(8, 8, 0));
        writeImage(dir + QStringLiteral("/three.PNG"), testPicture(8, 8, 0));
        browse(dir + QLatin1Char('/'));
        Browse->CheckBox1->setChecked(true);
        QStringList files;
        whenChooserShown([&](TForm2* chooser) {
            for (int i = 0; i < chooser->FileListBox1->count(); ++i)
                files << chooser->FileListBox1->item(i)->text();
            chooser->BitBtn->click();
        });
        Browse->btnChangeDir->click();
        QCOMPARE(files, QStringList{QStringLiteral("one.bmp")});
        Browse->CheckBox1->setChecked(false);
        files.clear();
        whenChooserShown([&](TForm2* chooser) {
            for (int i = 0; i < chooser->FileListBox1->count(); ++i)
                files << chooser->FileListBox1->item(i)->text();
            chooser->BitBtn->click();
        });
        Browse->btnChangeDir->click();
        QCOMPARE(files, (QStringList{QStringLiteral("three.PNG"), QStringLiteral("two.png")}));
    }

    void startupChooserIsNeverShownAndLaidOut() {
        QVERIFY(!Form2->isVisible());
        QCOMPARE(Form2->DirectoryListBox1->geometry(), QRect(8, 8, 153, 137));
        QCOMPARE(Form2->DriveComboBox1->geometry(), QRect(8, 154, 153, 19));
        QCOMPARE(Form2->BitBtn->geometry(), QRect(184, 152, 75, 25));
        QCOMPARE(Form2->BitBtn1->geometry(), QRect(272, 152, 75, 25));
        QCOMPARE(Form2->FileListBox1->geometry(), QRect(184, 8, 161, 137));
        QCOMPARE(Form2->Width(), 362);
        QCOMPARE(Form2->Height(), 209);
        QVERIFY(Form2->BitBtn1->isDefault());
    }

    // The folder's caption never lies over the check box: a long path is cut in the middle before the box,
    // whole in its text, tooltip and accessible name, and a click on the box toggles it.
    void folderLabelLeavesTheBoxClickable_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("short") << QStringLiteral("s");
        QTest::newRow("long") << QStringLiteral("a folder with a rather long name/and another one below it/"
                                                "and a third for good measure/photographs of the summer");
    }
    void folderLabelLeavesTheBoxClickable() {
        QFETCH(QString, folder);
        const QString dir = makeFolder(root_, folder, 1);
        browse(dir);
        QLabel* label = Browse->lblDir;
        QCOMPARE(label->text(), dir);
        QCOMPARE(label->toolTip(), dir);
        QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), dir);
        const QRect box = Browse->CheckBox1->geometry();
        QCOMPARE(label->pos(), QPoint(88, 424));
        QVERIFY2(label->geometry().right() < box.left(), qPrintable(QString::number(label->width())));
        // As wide as the path where it fits, up to the box where it does not.
        const int textWidth = label->fontMetrics().horizontalAdvance(dir);
        QCOMPARE(label->width() >= textWidth, textWidth < box.left() - 4 - 88);
        QWidget* hit = Browse->childAt(box.center());
        QCOMPARE(hit, static_cast<QWidget*>(Browse->CheckBox1));
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->rect().center());
        QVERIFY(Browse->CheckBox1->isChecked());
        QTRY_VERIFY(Browse->PageComplete());
    }

    // Every cell that shows a file is an item named by it, whose default action shows the file over the
    // whole screen as a double-click does; cells without a file are neither named nor shown to a reader.
    void cellsAreItemsNamedByTheirFiles() {
        const QString dir = makeFolder(root_, QStringLiteral("named"), 6);
        browse(dir);
        Browse->Show();
        QVERIFY(QTest::qWaitForWindowExposed(Browse));
        for (int k = 0; k < 16; ++k) {
            QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(CellImages[k / 4][k % 4]);
            QVERIFY(cell);
            QCOMPARE(cell->role(), QAccessible::ListItem);
            QAccessibleActionInterface* actions = cell->actionInterface();
            QVERIFY(actions);
            if (k < 6) {
                QCOMPARE(cell->text(QAccessible::Name),
                         QStringLiteral("img%1.png").arg(k, 2, 10, QLatin1Char('0')));
                QVERIFY(!cell->state().invisible);
                QCOMPARE(actions->actionNames().value(0), QAccessibleActionInterface::pressAction());
            } else {
                QCOMPARE(cell->text(QAccessible::Name), QString());
                QVERIFY(cell->state().invisible);
                QVERIFY(actions->actionNames().isEmpty());
            }
        }
        // The default action of the fourth cell: its whole picture goes through the clipboard to the view.
        // The action returns at once and the view comes up from the event loop: a timer watches for it.
        QImage shown;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, [&] {
            if (!FullSlide->isVisible()) return;
            shown = FullSlide->MultiImage1->picture();
            FullSlide->Close();
            watcher.stop();
        });
        watcher.start(10);
        QAccessible::queryAccessibleInterface(CellImages[0][3])
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!FullSlide->isVisible());
        QTRY_VERIFY(!shown.isNull());
        QTRY_VERIFY(!FullSlide->isVisible());
        QCOMPARE(shown.size(), QSize(43, 30));
        // Closed, the browser's cells are blank: not read out until a page shows files again.
        TCloseAction action = caHide;
        Browse->FormClose(Browse, action);
        for (int k = 0; k < 6; ++k) {
            QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(CellImages[k / 4][k % 4]);
            QVERIFY(CellImages[k / 4][k % 4]->isVisible());
            QCOMPARE(cell->text(QAccessible::Name), QString());
            QVERIFY(cell->state().invisible);
        }
        Browse->Close();
        QTRY_VERIFY(!Browse->isVisible());
    }

    // From the keyboard: Tab reaches the grid, the arrows, Home and End move the focus frame from file to
    // file and scroll a row past the page's edge as the scroll bar does, Enter opens the file as a
    // double-click does. The frame shows only while a cell has the focus; a mouse never focuses a cell.
    void keyboardMovesTheFocusFrame() {
        const QString dir = makeFolder(root_, QStringLiteral("keys"), 23); // six rows, the last of three
        browse(dir);
        Browse->Show();
        QVERIFY(QTest::qWaitForWindowActive(Browse));
        const auto framed = [] {
            QList<int> cells;
            for (int k = 0; k < 16; ++k)
                if (CellBevels[k / 4][k % 4]->FocusMark()) cells << k;
            return cells;
        };
        const auto focused = [] { return QApplication::focusWidget(); };
        QVERIFY(framed().isEmpty());

        Browse->CheckBox1->setFocus();
        QTRY_COMPARE(focused(), static_cast<QWidget*>(Browse->CheckBox1));
        QTest::keyClick(focused(), Qt::Key_Tab);
        QCOMPARE(focused(), static_cast<QWidget*>(CellImages[0][0]));
        QCOMPARE(framed(), QList<int>{0});

        const struct {
            Qt::Key key;
            int position, cell;
        } moves[] = {
            {Qt::Key_Right, 0, 1},
            {Qt::Key_Down, 0, 5},
            {Qt::Key_Down, 0, 9},
            {Qt::Key_Down, 0, 13},
            {Qt::Key_Down, 1, 13}, // item 17: one row down, as one step of the scroll
                                   // bar
            {Qt::Key_Left, 1, 12},
            {Qt::Key_Up, 1, 8},
            {Qt::Key_Up, 1, 4},
            {Qt::Key_Up, 1, 0},
            {Qt::Key_Up, 0, 0},   // item 0: one row up
            {Qt::Key_Left, 0, 0}, // nothing before the first file
            {Qt::Key_End, 2, 14}, // item 22, the last
            {Qt::Key_Right, 2, 14},
            {Qt::Key_Down, 2, 14}, // nothing after it, no row below
            {Qt::Key_Up, 2, 10},
            {Qt::Key_Right, 2, 11}, // item 19, above the short last row
            {Qt::Key_Down, 2, 14},  // into that row: its last file
            {Qt::Key_Home, 0, 0},
        };
        for (const auto& m : moves) {
            QTest::keyClick(focused(), m.key);
            const QString where = QStringLiteral("after key %1").arg(m.key, 0, 16);
            QVERIFY2(Browse->ScrollBar1->value() == m.position, qPrintable(where));
            QVERIFY2(Browse->FocusCell() == m.cell, qPrintable(where));
            QVERIFY2(focused() == CellImages[m.cell / 4][m.cell % 4], qPrintable(where));
            QVERIFY2(framed() == QList<int>{m.cell}, qPrintable(where));
        }
        QTRY_VERIFY(Browse->PageComplete());

        // Enter opens the focused cell's file over the whole screen.
        QTest::keyClick(focused(), Qt::Key_Right);
        QImage shown;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(FullSlide->isVisible());
            shown = FullSlide->MultiImage1->picture();
            FullSlide->Close();
        });
        QTest::keyClick(focused(), Qt::Key_Return);
        QCOMPARE(shown.size(), QSize(41, 30)); // img01.png
        Browse->activateWindow();
        QTRY_VERIFY(Browse->isActiveWindow());

        // The scroll bar moved to a page that ends before the focus cell: the focus goes to its last file.
        CellImages[3][1]->setFocus();
        Browse->ScrollBar1->setValue(2);
        QCOMPARE(Browse->FocusCell(), 13);
        Browse->ScrollBar1->setValue(5); // items 20 to 22 in the first row
        QCOMPARE(Browse->FocusCell(), 2);
        QCOMPARE(focused(), static_cast<QWidget*>(CellImages[0][2]));
        QCOMPARE(framed(), QList<int>{2});

        // Out of the grid, no frame; a click on a cell neither focuses it nor draws one.
        QTest::keyClick(focused(), Qt::Key_Tab);
        QVERIFY(CellOfFocus() < 0);
        QVERIFY(framed().isEmpty());
        QTest::mouseClick(CellImages[0][1], Qt::LeftButton);
        QVERIFY(CellOfFocus() < 0);
        QVERIFY(framed().isEmpty());
        Browse->Close();
        QTRY_VERIFY(!Browse->isVisible());
    }

    // Last: the program ends (the forms are freed) while the workers still decode a page of large
    // pictures; the sanitizer build shows any use of a freed cell or loader.
    void quitWhileDecoding() {
        const QString dir = root_.filePath(QStringLiteral("quit"));
        QDir().mkpath(dir);
        const QImage large = testPicture(1600, 1200, qRgb(1, 2, 3));
        for (int i = 0; i < 16; ++i)
            writeImage(QStringLiteral("%1/q%2.png").arg(dir).arg(i, 2, 10, QLatin1Char('0')), large);
        CurrentDir = dir + QLatin1Char('/');
        Browse->BuildFileList();
        Browse->UpdateStatus();
        Browse->LoadPage(0);
        QVERIFY(!Browse->PageComplete());
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    BrowserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browser.moc"
