#pragma once

#include <QString>
#include <QStringList>

namespace vesk {

// Turns "gfile:" + a local path (as GAP's help system writes it) into a well-formed "gfile:" URL;
// anything else is returned unchanged.
QString normalizeHelpLink(const QString &link);

// The directories of GAP's installed manuals, canonical: "doc" and "pkg" of GAP's root and of
// each extra root of the preferences (those that exist).
QStringList installedHelpDirs();

// Whether a "gfile:" link names an existing page inside one of `dirs` once symbolic links and
// ".." are resolved; `dirs` are canonical paths.
bool isInstalledHelpPage(const QString &link, const QStringList &dirs);

} // namespace vesk
