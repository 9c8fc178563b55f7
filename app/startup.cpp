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

void CreateVimarForms(TApplication& application) {
    application.Title = QStringLiteral("Vimar");
    application.HelpFile = QStringLiteral("Vimar.hlp");
    ConnectImagePackToPlatform();
    application.CreateForm(Frame);
    application.CreateForm(Child);
    application.CreateForm(FullSlide);
    application.CreateForm(Browse);
    application.CreateForm(Form2);
    application.CreateForm(MovieShow);
    application.CreateForm(About);
    application.CreateForm(NewBMPForm);
}
