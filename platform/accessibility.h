// What a screen reader is told about the program's top-level windows: each form as a frame or a dialog,
// by its kind, and each message box as an alert, all named by their captions. Qt alone shows a form as a
// plain widget ("filler"), which screen readers do not announce and tools cannot find by its title.
#pragma once

// Idempotent; the application object calls it once it exists.
void InstallAccessibleRoles();
