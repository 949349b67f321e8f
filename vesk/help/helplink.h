#pragma once

#include <QString>

namespace vesk {

// Turns "gfile:" + a local path (as GAP's help system writes it) into a well-formed "gfile:" URL;
// anything else is returned unchanged.
QString normalizeHelpLink(const QString &link);

} // namespace vesk
