#pragma once

#include <QMessageBox>

namespace vesk {

// A modal information box with a fixed-size frame; short texts are padded so that the box is wide
// enough to read comfortably.
QMessageBox::StandardButton
informationBox(QWidget *parent, const QString &title, const QString &text,
               const QString &informativeText = QString(),
               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The padding rule on its own: two spaces for every character short of 40.
QString padInformationText(const QString &text);

} // namespace vesk
