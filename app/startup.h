// Start-up: the application's settings and the program's eight windows, created once and hidden.
#pragma once

class TApplication;

// Sets the title and help file and creates the forms in their fixed order; the first, the main window,
// becomes the main form.
void CreateVimarForms(TApplication& application);
