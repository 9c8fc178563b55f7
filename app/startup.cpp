/*
 * Registers the artwork, gives the application its title and help file, connects the image pack to
 * the platform, and then creates the program's forms into their global pointers, with Frame first.
 */
#include "startup.h"

#include "Bmpdlg.h"
#include "Ufullscr.h"
#include "application.h"
#include "dir_form.h"
#include "imagepack_setup.h"
#include "uAbout.h"
#include "uImagebr.h"
#include "uMovie.h"
#include "uvimar.h"
#include "uvimarchild.h"

// The artwork lives in a static library, whose resources are registered only when asked for.
static void initResources() {
    Q_INIT_RESOURCE(vimar);
}

void CreateVimarForms(TApplication& application) {
    // Runs before any form is made, because the forms load their SVGs from the :/vimar resources.
    initResources();
    application.Title = QStringLiteral("Vimar");
    application.HelpFile = QStringLiteral("Vimar.hlp");
    ConnectImagePackToPlatform();
    // The order matters: the header makes the first form created the main form.
    application.CreateForm(Frame);
    application.CreateForm(Child);
    application.CreateForm(FullSlide);
    application.CreateForm(Browse);
    application.CreateForm(Form2);
    application.CreateForm(MovieShow);
    application.CreateForm(About);
    application.CreateForm(NewBMPForm);
}
