// The format lists the user sees (the Open and Save dialogs' filters, the browser's masks), made from the
// codec table, so a format is named in one place.
#pragma once

#include "codec.h"

#include <QString>
#include <QStringList>

namespace ip {

// "*.jpg": the mask that finds a codec's files.
QString fileMask(const Codec& codec);

// The browser's masks in the order it lists and searches them, leaving out `except` when given (the
// bitmap view's format, which has a mask of its own).
QStringList browserMasks(const Codec* except = nullptr);

// The Open dialog's filter: every format together, then one line a format, "JPG (JPEG File Interchange
// Format)|*.jpg".
QString openDialogFilter();

// The Save dialog's filter: every format together, then a line for each format the table gives one there.
QString saveDialogFilter();

} // namespace ip
