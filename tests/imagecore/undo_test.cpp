#include "core/undo.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// A script of pushes and pops on the process-wide stack. Letters push a picture of that name, 'e' pushes
// an empty picture, '-' pops into the picture, which starts as 'X'. The expected slots read newest first,
// '_' for an empty slot.
struct Script {
    const char* name;
    const char* steps;
    const char* expectedSlots;
    bool available;
    char picture;
};

class UndoScripts : public testing::TestWithParam<Script> {
protected:
    void SetUp() override { ip::UndoStack::instance().clear(); }
    void TearDown() override { ip::UndoStack::instance().clear(); }

    QImage named(char c) {
        if (c == 'e' || c == '_') return QImage();
        auto it = images_.find(c);
        if (it == images_.end()) {
            QImage image(2, 2, QImage::Format_RGB32);
            image.fill(qRgb(c, 255 - c, c * 3 % 256));
            it = images_.emplace(c, image).first;
        }
        return it->second;
    }
    // Identity, not equality: a push must share the very pixels it was given.
    char nameOf(const QImage& image) const {
        if (image.isNull()) return '_';
        for (const auto& [c, im] : images_)
            if (im.cacheKey() == image.cacheKey()) return c;
        return '?';
    }

    std::map<char, QImage> images_;
};

TEST_P(UndoScripts, SlotsFlagAndPicture) {
    const Script& s = GetParam();
    ip::UndoStack& stack = ip::UndoStack::instance();
    QImage picture = named('X');
    for (const char* p = s.steps; *p; ++p) {
        if (*p == '-')
            stack.pop(picture);
        else
            stack.push(named(*p));
    }
    std::string got;
    for (int n = 1; n <= 4; ++n)
        got += nameOf(stack.slot(n));
    EXPECT_EQ(got, s.expectedSlots);
    EXPECT_EQ(stack.available(), s.available);
    EXPECT_EQ(nameOf(picture), s.picture);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UndoScripts,
    testing::Values(Script{"StartsEmpty", "", "____", false, 'X'},
                    Script{"PopWithNothingAvailableLeavesPicture", "-", "____", false, 'X'},
                    Script{"EmptyPushStillSetsFlag", "e", "____", true, 'X'},
                    Script{"PushThenPop", "AB-", "A___", true, 'B'},
                    // The first open of a run pushes the empty start picture: an undo after one edit
                    // brings the edit's input back and leaves nothing available.
                    Script{"EmptyBelowEndsAvailability", "eA-", "____", false, 'A'},
                    Script{"SecondPopChangesNothing", "eA--", "____", false, 'A'},
                    // Availability follows slot 1 only, even with a picture still further down.
                    Script{"EmptySlotOneHidesDeeperSlots", "AeB-", "_A__", false, 'B'},
                    Script{"PopOfEmptySlotEmptiesPicture", "Ae-", "A___", true, '_'},
                    Script{"FifthPushDropsOldest", "ABCDE", "EDCB", true, 'X'},
                    Script{"FourPopsAfterFivePushes", "ABCDE----", "____", false, 'B'},
                    Script{"FifthPopChangesNothing", "ABCDE-----", "____", false, 'B'},
                    Script{"PopShiftsEmptiesIn", "ABC-", "BA__", true, 'C'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UndoStack, PushSharesPixelsAndKeepsThemFromLaterEdits) {
    ip::UndoStack& stack = ip::UndoStack::instance();
    stack.clear();
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    stack.push(picture);
    EXPECT_EQ(stack.slot(1).constBits(), picture.constBits());
    picture.setPixel(0, 0, qRgb(1, 2, 3)); // copy on write: the pushed picture keeps the old pixel
    EXPECT_EQ(stack.slot(1).pixel(0, 0), qRgb(10, 20, 30));
    stack.clear();
}

// A lazy entry is made only when a pop reaches it, takes part in the shifting like any other, and
// counts as a picture for the availability flag.
TEST(UndoStack, LazyEntryIsMadeOnlyWhenPopped) {
    ip::UndoStack& stack = ip::UndoStack::instance();
    stack.clear();
    int made = 0;
    QImage lazyPicture(3, 3, QImage::Format_RGB32);
    lazyPicture.fill(qRgb(9, 9, 9));
    QImage other(2, 2, QImage::Format_RGB32);
    other.fill(qRgb(1, 1, 1));
    stack.push(QImage());
    stack.pushLazy([&] {
        ++made;
        return lazyPicture;
    });
    stack.push(other);
    EXPECT_TRUE(stack.lazy(2));
    EXPECT_FALSE(stack.lazy(1));
    QImage picture;
    stack.pop(picture);
    EXPECT_EQ(picture.cacheKey(), other.cacheKey());
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(stack.available()); // slot 1 is now the lazy entry
    stack.pop(picture);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(picture.cacheKey(), lazyPicture.cacheKey());
    EXPECT_FALSE(stack.available()); // the empty start picture is next
    // Pushed off the bottom, a lazy entry is never made.
    stack.clear();
    stack.pushLazy([&] {
        ++made;
        return lazyPicture;
    });
    for (int i = 0; i < 4; ++i)
        stack.push(other);
    for (int i = 0; i < 5; ++i)
        stack.pop(picture);
    EXPECT_EQ(made, 1);
    stack.clear();
}

} // namespace
