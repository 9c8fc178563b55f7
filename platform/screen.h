// The screen object: the primary screen's size and depth, and the application-wide cursor.
#pragma once

enum TCursor { crDefault = 0, crHourGlass = -11, crHandPoint = -21 };

class TScreen {
public:
    int Width() const; // the whole primary screen, panels and taskbars included
    int Height() const;
    int BitsPerPixel() const;
    // Lets the program be tried at another depth than the display's (e.g. an 8-bit screen); 0 = the real one.
    void SetBitsPerPixelOverride(int bits) { bitsOverride_ = bits; }

    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);

private:
    TCursor cursor_ = crDefault;
    int bitsOverride_ = 0;
};

extern TScreen* Screen;
