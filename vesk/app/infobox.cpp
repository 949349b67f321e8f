/*
 * Shows a modal information box and pads its main text with spaces, because QMessageBox takes its
 * width from its text.
 */
#include "vesk/app/infobox.h"

namespace vesk {

QString padInformationText(const QString &text)
{
    // The length of "This document could not be saved because".
    constexpr int wideEnough = 40;
    if (text.size() >= wideEnough)
        return text;
    // "Invalid URL" has 11 characters, 29 short of 40, so 58 spaces follow it.
    return text + QString(2 * (wideEnough - int(text.size())), QLatin1Char(' '));
}

QMessageBox::StandardButton informationBox(QWidget *parent, const QString &title,
                                           const QString &text, const QString &informativeText,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton)
{
    // An explicit NoButton becomes Ok, so the box has a button to close it.
    QMessageBox box(QMessageBox::Information, title, padInformationText(text),
                    buttons == QMessageBox::NoButton ? QMessageBox::Ok : buttons, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setInformativeText(informativeText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec() blocks until the user answers.
    return QMessageBox::StandardButton(box.exec());
}

} // namespace vesk
