// Names in the order the user's file lists show them: the user's language, case ignored.
#pragma once

#include <QList>
#include <QStringList>

// Sorts `names` into the user's order, case ignored; names comparing equal keep their order.
void SortForUser(QStringList& names);

// One list in the user's order from `batches`: each batch sorted as SortForUser does and rid of names
// comparing equal to one before it, then merged into what came before, which wins over a name of a later
// batch comparing equal to it. The browser's file list is built this way, a batch per mask.
QStringList MergeForUser(const QList<QStringList>& batches);
