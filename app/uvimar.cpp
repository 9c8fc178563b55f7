/*
 * Builds the main window and handles its simplest commands. The constructor makes the menu tree,
 * the three file dialogs, a toolbar of speed buttons and a progress bar, and stacks them in a
 * vertical layout. It then binds each menu item and button to a member handler. OnCreate runs
 * StartUp, which sizes the window to 90% of the screen and places it 5% in from the top left;
 * OnShow runs FormShow, which disables the image commands. Frame is the global pointer to this
 * window.
 */
#include "uvimar.h"

#include "screen.h"
#include "uAbout.h"
#include "uImagebr.h"

#include "io/formats.h"

#include <QVBoxLayout>
#include <cfenv>
#include <cmath>

TFrame* Frame = nullptr;

// The multiplication is done in long double, so the product is not rounded to double before
// nearbyint sees it.
int RoundScaled(int value, long double factor) {
    // The factors are the extended values nearest to 0.9 and 0.05 (long double literals), and nearbyint
    // rounds halves to even under the default rounding mode, as the x87 unit does.
    return static_cast<int>(std::nearbyint(static_cast<long double>(value) * factor));
}

TFrame::TFrame() : TForm(TFormKind::Frame) {
    setObjectName(QStringLiteral("Frame"));
    SetCaption(QStringLiteral("Vimar"));
    setWindowIcon(QIcon(QStringLiteral(":/vimar/vimar.svg")));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    // The layout's own 577 x 385 at 209, 115; StartUp replaces it before anyone sees it.
    SetBounds(209, 115, 577, 385);

    // Each item gets an object name and an &-marked caption; WebEffects1 is a submenu nested
    // inside Edit.
    MainMenu1 = new TMainMenu(this);
    File1 = MainMenu1->AddSubmenu(QStringLiteral("File1"), QStringLiteral("&File"));
    Open1 = File1->AddItem(QStringLiteral("Open1"), QStringLiteral("&Open Image"));
    OpenMovie1 = File1->AddItem(QStringLiteral("OpenMovie1"), QStringLiteral("Open &Movie"));
    Browse1 = File1->AddItem(QStringLiteral("Browse1"), QStringLiteral("&Browse Images"));
    SaveAs1 = File1->AddItem(QStringLiteral("SaveAs1"), QStringLiteral("&Save Image As..."));
    Exit1 = File1->AddItem(QStringLiteral("Exit1"), QStringLiteral("&Exit"));
    Edit1 = MainMenu1->AddSubmenu(QStringLiteral("Edit1"), QStringLiteral("&Edit"));
    Copy1 = Edit1->AddItem(QStringLiteral("Copy1"), QStringLiteral("&Copy"));
    Resize1 = Edit1->AddItem(QStringLiteral("Resize1"), QStringLiteral("&Resize"));
    Watermark1 = Edit1->AddItem(QStringLiteral("Watermark1"), QStringLiteral("Water&mark"));
    Effects1 = Edit1->AddItem(QStringLiteral("Effects1"), QStringLiteral("&Effects"));
    WebEffects1 = Edit1->AddSubmenu(QStringLiteral("WebEffects1"), QStringLiteral("&Web Effects"));
    Button1 = WebEffects1->AddItem(QStringLiteral("Button1"), QStringLiteral("Button"));
    TileBackground1 =
        WebEffects1->AddItem(QStringLiteral("TileBackground1"), QStringLiteral("Tile Background"));
    Undo1 = Edit1->AddItem(QStringLiteral("Undo1"), QStringLiteral("&Undo"));
    Help1 = MainMenu1->AddSubmenu(QStringLiteral("Help1"), QStringLiteral("&Help"));
    Contents1 = Help1->AddItem(QStringLiteral("Contents1"), QStringLiteral("&Help File"));
    About1 = Help1->AddItem(QStringLiteral("About1"), QStringLiteral("&About"));

    // The image dialogs take their filters from the image pack's formats; the movie dialog lists
    // AVI and MOV only.
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->Filter = ip::openDialogFilter();
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->Filter = ip::saveDialogFilter();
    SaveDialog1->FileName = QStringLiteral("*.*");
    OpenDialog2 = new TOpenDialog(this);
    OpenDialog2->Filter = QStringLiteral("AVI (Video for Windows)|*.avi|MOV (QuickTime for Windows)|*.mov");

    Panel1 = new TPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(33);
    // The x offsets leave 15-pixel gaps after Save and after Movie, grouping Open and Save, then
    // Browse, Effects and Movie, then Exit.
    SpeedButton7 =
        addSpeedButton(8, QStringLiteral("Open Image"), QStringLiteral("open"), &TFrame::Open1Click);
    SpeedButton1 =
        addSpeedButton(32, QStringLiteral("Save Image"), QStringLiteral("save"), &TFrame::SaveAs1Click);
    SpeedButton2 =
        addSpeedButton(72, QStringLiteral("Browse Images"), QStringLiteral("browse"), &TFrame::Browse1Click);
    SpeedButton3 = addSpeedButton(96, QStringLiteral("Special Effects Editor"), QStringLiteral("effects"),
                                  &TFrame::Effects1Click);
    SpeedButton8 =
        addSpeedButton(120, QStringLiteral("Play Movie"), QStringLiteral("movie"), &TFrame::OpenMovie1Click);
    SpeedButton4 = addSpeedButton(160, QStringLiteral("Exit"), QStringLiteral("exit"), &TFrame::Exit1Click);
    // addSpeedButton gives the buttons no object name, so they are named here.
    SpeedButton7->setObjectName(QStringLiteral("SpeedButton7"));
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton3->setObjectName(QStringLiteral("SpeedButton3"));
    SpeedButton8->setObjectName(QStringLiteral("SpeedButton8"));
    SpeedButton4->setObjectName(QStringLiteral("SpeedButton4"));

    Gauge1 = new TProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setFixedHeight(16);
    Gauge1->setAccessibleName(QStringLiteral("Progress"));

    // Top to bottom: the menu bar, the 33-pixel toolbar, a stretch that takes all spare height,
    // and the 16-pixel gauge held at the bottom.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(MainMenu1);
    layout->addWidget(Panel1);
    layout->addStretch(1);
    layout->addWidget(Gauge1);

    Open1->OnClick = [this](TObject* s) { Open1Click(s); };
    SaveAs1->OnClick = [this](TObject* s) { SaveAs1Click(s); };
    Browse1->OnClick = [this](TObject* s) { Browse1Click(s); };
    OpenMovie1->OnClick = [this](TObject* s) { OpenMovie1Click(s); };
    Exit1->OnClick = [this](TObject* s) { Exit1Click(s); };
    Contents1->OnClick = [this](TObject* s) { Contents1Click(s); };
    About1->OnClick = [this](TObject* s) { About1Click(s); };
    Effects1->OnClick = [this](TObject* s) { Effects1Click(s); };
    Copy1->OnClick = [this](TObject* s) { Copy1Click(s); };
    Undo1->OnClick = [this](TObject* s) { Undo1Click(s); };
    Button1->OnClick = [this](TObject* s) { Button1Click(s); };
    TileBackground1->OnClick = [this](TObject* s) { TileBackground1Click(s); };
    Watermark1->OnClick = [this](TObject* s) { Watermark1Click(s); };
    Resize1->OnClick = [this](TObject* s) { Resize1Click(s); };

    // These are bound, not called; the form fires the events itself.
    OnCreate = [this](TObject* s) { StartUp(s); };
    OnShow = [this](TObject* s) { FormShow(s); };
}

// Only the three dialogs are deleted here; the widgets made with this form or Panel1 as parent go
// with the form as Qt children.
TFrame::~TFrame() {
    delete OpenDialog1;
    delete SaveDialog1;
    delete OpenDialog2;
}

TSpeedButton* TFrame::addSpeedButton(int left, const QString& hint, const QString& glyph,
                                     void (TFrame::*handler)(TObject*)) {
    auto* button = new TSpeedButton(Panel1);
    // Each button is 25 by 25 at y 4, centred in the 33-pixel panel (4 + 25 + 4).
    button->SetBounds(left, 4, 25, 25);
    button->SetHint(hint);
    // The glyph "open" gives :/vimar/glyphs/open.svg and :/vimar/glyphs/open-disabled.svg.
    button->SetGlyph(QStringLiteral(":/vimar/glyphs/%1.svg").arg(glyph),
                     QStringLiteral(":/vimar/glyphs/%1-disabled.svg").arg(glyph));
    // A null handler leaves OnClick unset; every call in the constructor passes one.
    if (handler) button->OnClick = [this, handler](TObject* s) { (this->*handler)(s); };
    return button;
}

QList<TMenuItem*> TFrame::ImageCommands() const {
    return {SaveAs1, Watermark1, Button1, Effects1, Copy1, TileBackground1, WebEffects1, Resize1, Undo1};
}

void TFrame::StartUp(TObject*) {
    const int screenWidth = Screen->Width();
    const int screenHeight = Screen->Height();
    // On a 1366 by 768 screen: height 691.2 rounds to 691, width 1229.4 to 1229, left 68.3 to 68,
    // top 38.4 to 38.
    SetHeight(RoundScaled(screenHeight, 0.9L));
    SetWidth(RoundScaled(screenWidth, 0.9L));
    SetLeft(RoundScaled(screenWidth, 0.05L));
    SetTop(RoundScaled(screenHeight, 0.05L));
}

void TFrame::FormShow(TObject*) {
    // Runs on every show, so the whole set, WebEffects1 included, is disabled again each time.
    for (TMenuItem* item : ImageCommands())
        item->SetEnabled(false);
}

void TFrame::Exit1Click(TObject*) {
    Close();
}

void TFrame::Browse1Click(TObject*) {
    // ShowModal blocks here until the browser closes.
    Browse->ShowModal();
}

void TFrame::About1Click(TObject*) {
    About->ShowModal();
}

void TFrame::Contents1Click(TObject*) {
    // The help file is set again before the call, so Contents does not rely on the value
    // CreateVimarForms gave still being there.
    Application->HelpFile = QStringLiteral("Vimar.hlp");
    Application->HelpCommand(HELP_CONTENTS, 0);
}
