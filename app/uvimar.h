// The main window: toolbar, menus and progress bar; every command of the program starts here.
#pragma once

#include "controls.h"
#include "dialogs.h"
#include "forms.h"

class TFrame : public TForm {
    Q_OBJECT
public:
    TFrame();

    // Components, in the order the class declares them.
    TMainMenu* MainMenu1;
    TMenuItem* File1;
    TMenuItem* Open1;
    TMenuItem* Exit1;
    TMenuItem* SaveAs1;
    TSaveDialog* SaveDialog1;
    TOpenDialog* OpenDialog1;
    TMenuItem* Edit1;
    TMenuItem* Copy1;
    TMenuItem* Effects1;
    TMenuItem* Browse1;
    TMenuItem* Help1;
    TMenuItem* Contents1;
    TProgressBar* Gauge1;
    TMenuItem* OpenMovie1;
    TOpenDialog* OpenDialog2;
    TPanel* Panel1;
    TSpeedButton* SpeedButton7;
    TSpeedButton* SpeedButton1;
    TSpeedButton* SpeedButton2;
    TSpeedButton* SpeedButton8;
    TSpeedButton* SpeedButton3;
    TSpeedButton* SpeedButton4;
    TMenuItem* About1;
    TMenuItem* WebEffects1;
    TMenuItem* Button1;
    TMenuItem* TileBackground1;
    TMenuItem* Watermark1;
    TMenuItem* Resize1;
    TMenuItem* Undo1;

    // The nine image commands, always handled as one set, in this order.
    QList<TMenuItem*> ImageCommands() const;

    // Handlers, in the order the class declares them.
    void StartUp(TObject* Sender);
    void Exit1Click(TObject* Sender);
    void Open1Click(TObject* Sender);
    void SaveAs1Click(TObject* Sender);
    void Browse1Click(TObject* Sender);
    void About1Click(TObject* Sender);
    void FormShow(TObject* Sender);
    void Contents1Click(TObject* Sender);
    void Effects1Click(TObject* Sender);
    void Copy1Click(TObject* Sender);
    void Undo1Click(TObject* Sender);
    void Button1Click(TObject* Sender);
    void TileBackground1Click(TObject* Sender);
    void Watermark1Click(TObject* Sender);
    void Resize1Click(TObject* Sender);
    void OpenMovie1Click(TObject* Sender);

    ~TFrame() override;

    // Open Image and Open Movie as they go on after the dialog's OK with `name` chosen: the dialog keeps the
    // name, as the next dialog shows. A failure is thrown, as from the menu.
    void OpenImageNamed(const QString& name);
    void OpenMovieNamed(const QString& name);

private:
    void OpenChosenImage();
    void OpenChosenMovie();
    TSpeedButton* addSpeedButton(int left, const QString& hint, const QString& glyph,
                                 void (TFrame::*handler)(TObject*));
};

extern TFrame* Frame;

// round(value * factor) for the main window's share of the screen: the product in 80-bit extended
// precision, rounded to the nearest integer with halves to even, so that every screen size lands on the same
// pixel an x87 rounding would give.
int RoundScaled(int value, long double factor);
