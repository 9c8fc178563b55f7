/*
 * Tests ip::MultiImageModel through a subclass that counts pictureChanged calls, while the fixture
 * records error messages through the global error sink and progress reports through OnProgress.
 * The undo stack singleton, the error sink and the screen-bits provider are global, so SetUp and
 * TearDown reset all three and no test sees another's state. The progress callback can cancel the
 * operation or throw std::bad_alloc once a chosen percent is reached; the tests use this to
 * interrupt loads and saves midway. The tests cover loading by name, reader errors, nested
 * commands run from a progress report, read and write colour classes, the six save operations, the
 * platform bitmap reader, and undo.
 */
#include "bmp_fixtures.h"

#include "core/environment.h"
#include "core/multiimage.h"
#include "core/undo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <unistd.h>

using namespace fixtures;

namespace {

// One progress report: its percent and its message.
struct ProgressEvent {
    int percent;
    QString message;
};

// A model with every seam recorded: error box messages, progress events, picture replacements.
class Model : public ip::MultiImageModel {
public:
    // Counts pictureChanged calls; loadFirst sets it back to zero.
    int changes = 0;

protected:
    void pictureChanged() override { ++changes; }
};

class ModelTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Cleared first so that checks on undo slot 1 see only what this test pushed.
        ip::UndoStack::instance().clear();
        // The sink lambda captures this, which is why TearDown must remove it before the fixture
        // is destroyed.
        ip::setErrorSink([this](const QString& m) { errors_.append(m); });
        ip::setScreenBitsProvider({});
        model_.ImageReadRes = ip::lColor24;
        // Every report is recorded; cancelAt_ and throwAt_ at -1 switch cancelling and throwing
        // off.
        model_.OnProgress = [this](std::int16_t p, const QString& m, bool& cancel) {
            events_.push_back({p, m});
            cancel = cancelAt_ >= 0 && p >= cancelAt_;
            if (throwAt_ >= 0 && p >= throwAt_) throw std::bad_alloc();
        };
    }
    void TearDown() override {
        ip::setErrorSink({});
        ip::setScreenBitsProvider({});
        ip::UndoStack::instance().clear();
    }

    QString path(const QString& name) const { return dir_.filePath(name); }
    // Uses EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT; the
    // name is returned even when the open failed.
    QString writeFile(const QString& name, const QByteArray& content) const {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }
    QString writeBmp(const QString& name, const QImage& image, int bits = 24) const {
        QByteArray file;
        EXPECT_TRUE(encodeBmp(image, bits, file).isEmpty());
        return writeFile(name, file);
    }
    // Loads a first picture so that later checks can see what a step keeps or drops.
    void loadFirst() {
        // A 40 by 30 picture, so that later checks can tell whether the recorded size was kept
        // (40) or replaced.
        model_.setImageName(writeBmp(QStringLiteral("first.bmp"), gradient(40, 30)));
        ASSERT_EQ(model_.fileWidth(), 40);
        ASSERT_TRUE(errors_.isEmpty());
        // Cleared so that later checks count only the events and changes of the step under test.
        events_.clear();
        model_.changes = 0;
    }

    QTemporaryDir dir_;
    Model model_;
    QStringList errors_;
    std::vector<ProgressEvent> events_;
    int cancelAt_ = -1;
    int throwAt_ = -1;
};

// ---- Loading by name

class NoSuchFile : public ModelTest, public testing::WithParamInterface<const char*> {};

// A name that cannot be opened (empty, a missing file, a folder) is stored as given and clears the
// picture with one change notification, no progress, no message and no undo push.
TEST_P(NoSuchFile, ClearsPictureSilentlyAndKeepsRecordedSize) {
    loadFirst();
    // The cache key of undo slot 1 is a snapshot; if it is unchanged, nothing was pushed.
    const qint64 slot1 = ip::UndoStack::instance().slot(1).cacheKey();
    // $DIR stands for the temporary folder, which is known only at run time.
    const QString name = QString::fromUtf8(GetParam()).replace(QLatin1String("$DIR"), dir_.path());
    model_.setImageName(name);
    EXPECT_EQ(model_.imageName(), name);
    EXPECT_TRUE(model_.empty());
    EXPECT_EQ(model_.changes, 1);
    EXPECT_EQ(model_.fileWidth(), 40);
    EXPECT_EQ(model_.fileHeight(), 30);
    EXPECT_EQ(ip::UndoStack::instance().slot(1).cacheKey(), slot1); // nothing pushed
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(errors_.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Names, NoSuchFile, testing::Values("", "$DIR/missing.bmp", "$DIR"));

class LoadByName : public ModelTest, public testing::WithParamInterface<const char*> {};

// The extension matches in any letter case; a successful load pushes the old picture into undo
// slot 1 and records the new size.
TEST_P(LoadByName, ProgressPushRecordedSizeWhateverTheExtensionCase) {
    loadFirst();
    const QImage old = model_.picture();
    const QImage source = gradient(300, 170);
    model_.setImageName(writeBmp(QString::fromLatin1(GetParam()), source));
    EXPECT_TRUE(errors_.isEmpty()) << qPrintable(errors_.join(QLatin1Char('\n')));
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.front().percent, 0);
    EXPECT_EQ(events_.front().message, QStringLiteral("loading"));
    EXPECT_EQ(events_.back().percent, 100);
    EXPECT_EQ(ip::UndoStack::instance().slot(1).cacheKey(), old.cacheKey());
    EXPECT_EQ(model_.fileWidth(), 300);
    EXPECT_EQ(model_.fileHeight(), 170);
    EXPECT_EQ(model_.picture(), source);
}

INSTANTIATE_TEST_SUITE_P(Names, LoadByName, testing::Values("pic.bmp", "PIC.BMP", "Pic.Bmp"));

TEST_F(ModelTest, ReaderErrorIsReportedAndPartialPictureKept) {
    loadFirst();
    QByteArray file;
    ASSERT_TRUE(encodeBmp(gradient(20, 10), 24, file).isEmpty());
    // For a 20-pixel-wide 24-bit picture each row holds 20 × 3 = 60 bytes, with no padding because
    // 60 is a multiple of 4, so cutting 180 bytes removes exactly three rows of pixel data.
    model_.setImageName(writeFile(QStringLiteral("cut.bmp"), file.left(file.size() - 3 * 60)));
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].contains(QLatin1String("truncated"))) << qPrintable(errors_[0]);
    // The picture keeps its full 20 by 10 size despite the error, and the load still counts, so
    // the old picture is on the undo stack.
    EXPECT_EQ(model_.picture().size(), QSize(20, 10));
    EXPECT_EQ(model_.fileWidth(), 20);
    EXPECT_TRUE(ip::UndoStack::instance().available());
}

TEST_F(ModelTest, UnknownExtensionIsReportedAndClears) {
    loadFirst();
    model_.setImageName(writeFile(QStringLiteral("notes.txt"), "hello"));
    ASSERT_EQ(errors_.size(), 1);
    // The message names the extension, which includes its dot.
    EXPECT_EQ(errors_[0], QStringLiteral("Unsupported file format .txt"));
    EXPECT_TRUE(model_.empty());
    // The recorded size stays at the 40 from first.bmp, because nothing was read.
    EXPECT_EQ(model_.fileWidth(), 40);
}

TEST_F(ModelTest, ExceptionAroundReadingClearsWithoutMessageOrPush) {
    loadFirst();
    const qint64 slot1 = ip::UndoStack::instance().slot(1).cacheKey();
    // The exception escapes from inside the reader, yet the model must end up empty with no
    // message, no undo push and the recorded size unchanged.
    throwAt_ = 1; // the reader's first progress report throws, as an allocation failure would
    model_.setImageName(writeBmp(QStringLiteral("big.bmp"), gradient(10, 300)));
    EXPECT_TRUE(model_.empty());
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_EQ(ip::UndoStack::instance().slot(1).cacheKey(), slot1);
    EXPECT_EQ(model_.fileWidth(), 40);
    EXPECT_EQ(model_.fileHeight(), 30);
}

TEST_F(ModelTest, CancelledLoadKeepsRowsDecodedWithoutMessage) {
    const QImage source = gradient(10, 300);
    // With 300 rows, cancelling at 40 percent stops the reader partway through.
    cancelAt_ = 40;
    model_.setImageName(writeBmp(QStringLiteral("slow.bmp"), source));
    EXPECT_TRUE(errors_.isEmpty());
    ASSERT_EQ(model_.picture().size(), source.size());
    // BMP stores rows bottom-up, so row 299 is read before the cancel, while row 0 is never
    // reached and stays black.
    EXPECT_EQ(model_.picture().pixel(5, 299), source.pixel(5, 299));
    EXPECT_EQ(model_.picture().pixel(5, 0), qRgb(0, 0, 0));
    EXPECT_LT(events_.back().percent, 100);
}

// Another command run from a progress report (a second open, closing the window, a paste) replaces the
// picture in the middle of a load: the newer picture wins and the older load must not overwrite it when
// it resumes.
enum class Nested { Open, Close, Paste };
class NestedLoad : public ModelTest, public testing::WithParamInterface<Nested> {};

// The nested command runs inside the outer load's progress report; afterwards the outer load must
// stop without writing over the newer state.
TEST_P(NestedLoad, NewerPictureWinsOverTheLoadItInterrupted) {
    const Nested nested = GetParam();
    loadFirst();
    const QString outer = writeBmp(QStringLiteral("outer.bmp"), gradient(20, 400));
    const QString inner = writeBmp(QStringLiteral("inner.bmp"), gradient(7, 9));
    int outerReports = 0;
    bool nestedStarted = false, nestedReturned = false;
    // Reports are counted only after the nested command returns, so the inner load's own reports,
    // which arrive while nestedReturned is still false, do not count.
    model_.OnProgress = [&](std::int16_t p, const QString&, bool& cancel) {
        cancel = false;
        if (nestedReturned) ++outerReports;
        // The first report above 10 percent falls partway through the 400-row outer load.
        if (p > 10 && !nestedStarted) {
            nestedStarted = true;
            if (nested == Nested::Paste)
                model_.setPicture(gradient(5, 6));
            else
                model_.setImageName(nested == Nested::Open ? inner : QString());
            nestedReturned = true;
        }
    };
    model_.setImageName(outer);
    // A few stray reports are allowed before the outer load notices that it was overtaken.
    EXPECT_LE(outerReports, 2) << "the interrupted load should stop at its next report";
    switch (nested) {
    case Nested::Open:
        EXPECT_EQ(model_.imageName(), inner);
        EXPECT_EQ(model_.picture().size(), QSize(7, 9));
        EXPECT_EQ(model_.fileWidth(), 7);
        EXPECT_EQ(model_.fileHeight(), 9);
        break;
    case Nested::Close:
        EXPECT_EQ(model_.imageName(), QString());
        EXPECT_TRUE(model_.picture().isNull());
        EXPECT_EQ(model_.fileWidth(), 40); // the close keeps the last recorded size
        break;
    case Nested::Paste:
        EXPECT_EQ(model_.picture().size(), QSize(5, 6));
        EXPECT_EQ(model_.fileWidth(), 40); // nothing was read: the recorded size is the last file's
        break;
    }
    EXPECT_TRUE(errors_.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(OpenCloseOrPaste, NestedLoad,
                         testing::Values(Nested::Open, Nested::Close, Nested::Paste));

TEST_F(ModelTest, RecordedSizeIsSixteenBitSigned) {
    // 40000 does not fit a 16-bit signed integer; the record wraps exactly as such an integer does.
    model_.setImageName(writeBmp(QStringLiteral("wide.bmp"), gradient(40000, 1)));
    // 40000 - 65536 = -25536, the value a 16-bit signed integer holds after 40000 wraps; the
    // picture itself keeps its real width.
    EXPECT_EQ(model_.fileWidth(), std::int16_t(40000 - 65536));
    EXPECT_EQ(model_.picture().width(), 40000);
}

// The same 8-bit file is read under four settings; the class varies, but the pixels must match the
// source every time.
TEST_F(ModelTest, PictureTakenAtReadColourClass) {
    const QImage source = indexed(100, 20, 10);
    const QString name = writeBmp(QStringLiteral("pal.bmp"), source, 8);
    const struct {
        ip::TImageReadRes res;
        int screenBits;
        int expected;
    } cases[] = {
        {ip::lColor24, 8, 24}, {ip::lColor256, 32, 8}, {ip::lAutoMatic, 32, 24}, {ip::lAutoMatic, 8, 8}};
    for (const auto& c : cases) {
        model_.ImageReadRes = c.res;
        ip::setScreenBitsProvider([&] { return c.screenBits; });
        model_.setImageName(name);
        EXPECT_EQ(ip::colorClassOf(model_.picture()), c.expected) << c.res << " " << c.screenBits;
        EXPECT_EQ(model_.picture().convertToFormat(QImage::Format_RGB32),
                  source.convertToFormat(QImage::Format_RGB32));
    }
}

// ---- Colour classes

TEST(ColourClasses, ReadAndWriteClassesFollowSettingsScreenAndFormat) {
    // Automatic reading maps screen depths of 16 and 32 to 24, 8 to 8 and 4 to 4. BMP is written
    // at the read class, GIF at no more than 8, and JPEG always at 24.
    const struct {
        ip::TImageReadRes read;
        ip::TImageWriteRes write;
        int screenBits;
        int readClass, bmp, gif, jpeg;
    } cases[] = {
        {ip::lAutoMatic, ip::sAutoMatic, 32, 24, 24, 8, 24},
        {ip::lAutoMatic, ip::sAutoMatic, 16, 24, 24, 8, 24},
        {ip::lAutoMatic, ip::sAutoMatic, 8, 8, 8, 8, 24},
        {ip::lAutoMatic, ip::sAutoMatic, 4, 4, 4, 4, 24},
        {ip::lColor16, ip::sColor16, 32, 4, 4, 4, 24},
        {ip::lColor256, ip::sColor256, 4, 8, 8, 8, 24},
        {ip::lColor24, ip::sColor24, 8, 24, 24, 8, 24},
    };
    ip::MultiImageModel model;
    for (const auto& c : cases) {
        model.ImageReadRes = c.read;
        model.ImageWriteRes = c.write;
        ip::setScreenBitsProvider([&] { return c.screenBits; });
        SCOPED_TRACE(testing::Message() << c.read << " " << c.write << " screen " << c.screenBits);
        EXPECT_EQ(model.readColorClass(), c.readClass);
        EXPECT_EQ(model.writeColorClass(*ip::codecForExtension(u".BMP")), c.bmp);
        EXPECT_EQ(model.writeColorClass(*ip::codecForExtension(u".GIF")), c.gif);
        EXPECT_EQ(model.writeColorClass(*ip::codecForExtension(u".JPG")), c.jpeg);
    }
    ip::setScreenBitsProvider({});
}

// ---- Saving

using SaveOp = void (ip::MultiImageModel::*)(const QString&);
// reportsStart is false for GIF, whose save is not checked for a first "saving" report at 0
// percent.
struct SaveCase {
    const char* file;
    SaveOp op;
    bool reportsStart;
};

class SaveOps : public ModelTest, public testing::WithParamInterface<SaveCase> {};

// Saving must leave the name, the very same picture (same cache key), the recorded size and the
// change count untouched.
TEST_P(SaveOps, LeavePictureNameAndSizeAlone) {
    loadFirst();
    const QString name = model_.imageName();
    const qint64 key = model_.picture().cacheKey();
    (model_.*GetParam().op)(path(QString::fromLatin1(GetParam().file)));
    EXPECT_EQ(model_.imageName(), name);
    EXPECT_EQ(model_.picture().cacheKey(), key);
    EXPECT_EQ(model_.fileWidth(), 40);
    EXPECT_EQ(model_.fileHeight(), 30);
    EXPECT_EQ(model_.changes, 0);
    if (GetParam().reportsStart) {
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.front().percent, 0);
        EXPECT_EQ(events_.front().message, QStringLiteral("saving"));
    }
    // A writer either wrote the file or said why not; never a silent nothing.
    EXPECT_TRUE(QFileInfo(path(QString::fromLatin1(GetParam().file))).size() > 0 || !errors_.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveOps,
                         testing::Values(SaveCase{"a.png", &ip::MultiImageModel::SaveAsPNG, true},
                                         SaveCase{"a.pcx", &ip::MultiImageModel::SaveAsPCX, true},
                                         SaveCase{"a.gif", &ip::MultiImageModel::SaveAsGIF, false},
                                         SaveCase{"a.jpg", &ip::MultiImageModel::SaveAsJpg, true},
                                         SaveCase{"a.bmp", &ip::MultiImageModel::SaveAsBMP, true},
                                         SaveCase{"a.tif", &ip::MultiImageModel::SaveAsTIF, true}));

// A BMP saved from the model and loaded by a second model with 24-bit reading must compare equal
// pixel for pixel.
TEST_F(ModelTest, SavedBmpReadsBackEqual) {
    loadFirst();
    model_.SaveAsBMP(path(QStringLiteral("out.bmp")));
    ASSERT_TRUE(errors_.isEmpty());
    Model reread;
    reread.ImageReadRes = ip::lColor24;
    reread.setImageName(path(QStringLiteral("out.bmp")));
    EXPECT_EQ(reread.picture(), model_.picture());
}

// Saving with no picture gives exactly one message and creates no file.
TEST_F(ModelTest, EmptyPictureSaveIsReportedNotWritten) {
    model_.SaveAsBMP(path(QStringLiteral("empty.bmp")));
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("empty.bmp"))));
}

TEST_F(ModelTest, CancelledSaveLeavesExistingFileByteIdentical) {
    // 400 rows, so that cancelling at 30 percent falls partway through writing.
    model_.setPicture(gradient(50, 400));
    const QByteArray before("an older file that must survive");
    const QString target = writeFile(QStringLiteral("keep.bmp"), before);
    cancelAt_ = 30;
    model_.SaveAsBMP(target);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_TRUE(errors_.isEmpty()); // the user stopped it: no error box on top
    // Hidden files count too, so a dot-named temporary file would be caught.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left over
}

TEST_F(ModelTest, SaveIntoUnwritableFolderReportsAndKeepsOldFile) {
    model_.setPicture(gradient());
    QDir(dir_.path()).mkdir(QStringLiteral("locked"));
    const QString locked = path(QStringLiteral("locked"));
    const QByteArray before("old contents");
    const QString target = writeFile(QStringLiteral("locked/old.bmp"), before);
    // Read and execute only for everyone: the folder can be listed but nothing can be created in
    // it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    // If the folder is still writable, the permission check proves nothing, so write access is
    // restored and the test is skipped.
    if (::access(qPrintable(locked), W_OK) == 0) {
        QFile::setPermissions(locked,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        GTEST_SKIP() << "running with rights that ignore folder permissions (root?)";
    }
    model_.SaveAsBMP(target);
    // Write access is restored before any assertion, so that the temporary folder can still be
    // removed when a check fails.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_EQ(errors_.size(), 1);
    // The cause is the system's text for the failed write, joined to the target name.
    EXPECT_EQ(errors_[0], QStringLiteral("Cannot save %1: Permission denied").arg(target));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

// The error box of a failed save reads the same for every format: the file's name and the cause.
TEST_F(ModelTest, SaveIntoMissingFolderNamesTheFolder) {
    model_.setPicture(gradient());
    const QString folder = path(QStringLiteral("gone"));
    const std::pair<const char*, SaveOp> saves[] = {
        {"a.png", &ip::MultiImageModel::SaveAsPNG}, {"a.pcx", &ip::MultiImageModel::SaveAsPCX},
        {"a.gif", &ip::MultiImageModel::SaveAsGIF}, {"a.jpg", &ip::MultiImageModel::SaveAsJpg},
        {"a.bmp", &ip::MultiImageModel::SaveAsBMP}, {"a.tif", &ip::MultiImageModel::SaveAsTIF},
    };
    for (const auto& [name, op] : saves) {
        // Cleared for each format, so each save must produce exactly one message of its own.
        errors_.clear();
        const QString target = folder + QLatin1Char('/') + QLatin1String(name);
        (model_.*op)(target);
        ASSERT_EQ(errors_.size(), 1) << name;
        EXPECT_EQ(errors_[0],
                  QStringLiteral("Cannot save %1: The folder %2 does not exist").arg(target, folder));
    }
    // None of the six savers may create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// ---- The platform's bitmap reader and undo

TEST_F(ModelTest, LoadBitmapKeepsFileLayoutSizeAndStack) {
    loadFirst();
    const qint64 slot1 = ip::UndoStack::instance().slot(1).cacheKey();
    // A 4-bit file with 16 colours comes back as Indexed8 with those 16 colours; it notifies one
    // change but neither records the size nor pushes to the undo stack.
    model_.loadBitmapFromFile(writeBmp(QStringLiteral("p4.bmp"), indexed(16, 9, 5), 4));
    EXPECT_EQ(model_.picture().format(), QImage::Format_Indexed8);
    EXPECT_EQ(model_.picture().colorCount(), 16);
    EXPECT_EQ(model_.changes, 1);
    EXPECT_EQ(model_.fileWidth(), 40);
    EXPECT_EQ(ip::UndoStack::instance().slot(1).cacheKey(), slot1);
}

// loadBitmapFromFile reports failure by throwing std::runtime_error, with one message for a name
// that cannot be opened and another for content that is not a valid bitmap; either way the picture
// keeps its cache key.
TEST_F(ModelTest, PlatformReaderThrowsItsTwoMessages) {
    loadFirst();
    const qint64 key = model_.picture().cacheKey();
    const struct {
        QString name;
        std::string message;
    } cases[] = {
        {path(QStringLiteral("missing.bmp")),
         "Cannot open file " + path(QStringLiteral("missing.bmp")).toStdString()},
        {dir_.path(), "Cannot open file " + dir_.path().toStdString()},
        {writeFile(QStringLiteral("text.bmp"), "not a bitmap at all"), "Bitmap image is not valid"},
        {writeFile(QStringLiteral("cut.bmp"), makeBmp(BmpSpec{}).left(20)), "Bitmap image is not valid"},
    };
    for (const auto& c : cases) {
        try {
            model_.loadBitmapFromFile(c.name);
            ADD_FAILURE() << "no exception for " << qPrintable(c.name);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(model_.picture().cacheKey(), key);
    }
}

// Each load by name pushes the picture it replaces, so undo after the second load returns the very
// picture of the first.
TEST_F(ModelTest, UndoBringsBackReplacedPicture) {
    loadFirst();
    const QImage first = model_.picture();
    model_.setImageName(writeBmp(QStringLiteral("second.bmp"), gradient(5, 5)));
    model_.undo();
    EXPECT_EQ(model_.picture().cacheKey(), first.cacheKey());
    // Below it lies the empty start picture that the first load pushed: nothing is available any more.
    EXPECT_FALSE(ip::UndoStack::instance().available());
    // With nothing available, a further undo leaves the picture as it is.
    model_.undo();
    EXPECT_EQ(model_.picture().cacheKey(), first.cacheKey());
}

} // namespace
