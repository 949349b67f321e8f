/*
 * Declares the controls that show and change text and paragraph formats of a Worksheet. Two
 * abstract-like bases, one for plain buttons and one for actions with a widget of their own, take
 * in the worksheet's current format through two private slots and offer empty hooks for it. Each
 * concrete action overrides the one hook for the format it follows, and has a slot for the user's
 * input. The create functions hand the actions out as QAction or QActionGroup, so callers need
 * none of the classes.
 */
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QPointer>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QWidgetAction>

namespace sarn::ws {

class Worksheet;

// A combo box of the standard colours, each with a small swatch.
class ColorComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ColorComboBox(QWidget *parent = nullptr);
    QColor color() const { return current; }
    void setColor(const QColor &color);
    QSize sizeHint() const override;

Q_SIGNALS:
    // Hides QComboBox::activated(int): &ColorComboBox::activated names this signal, and the base's
    // has to be written &QComboBox::activated.
    void activated(QColor color);

private Q_SLOTS:
    void activatedIndex(int index);

private:
    QColor current;
};

namespace ui_impl {

// A toolbar button that follows and changes the format at a worksheet's cursor.
class FormatAction : public QAction
{
    Q_OBJECT

public:
    FormatAction(Worksheet *ws, QObject *parent);

protected:
    virtual void updateCharFormat(const QTextCharFormat &) {}
    virtual void updateBlockFormat(const QTextBlockFormat &) {}
    // Turns null when the worksheet is destroyed, which can happen before the action goes, so test
    // it before each use.
    QPointer<Worksheet> ws;

private Q_SLOTS:
    void currentCharFormatChanged(bool valid, const QTextCharFormat &fmt);
    void currentBlockFormatChanged(bool valid, const QTextBlockFormat &fmt);
};

// Has the same slots and hooks as FormatAction but cannot share them by inheritance: QWidgetAction
// is already a QObject, and Qt allows only one QObject base.
class FormatWidgetAction : public QWidgetAction
{
    Q_OBJECT

public:
    FormatWidgetAction(Worksheet *ws, QObject *parent);

protected:
    virtual void updateWidget(QWidget *) {}
    virtual void updateCharFormat(const QTextCharFormat &) {}
    virtual void updateBlockFormat(const QTextBlockFormat &) {}
    void updateWidgets();
    QPointer<Worksheet> ws;

private Q_SLOTS:
    void currentCharFormatChanged(bool valid, const QTextCharFormat &fmt);
    void currentBlockFormatChanged(bool valid, const QTextBlockFormat &fmt);
};

class TextAttributeAction : public FormatAction
{
    Q_OBJECT

public:
    // The constructor takes the value as a plain int, so the compiler does not reject a number
    // outside this list.
    enum Attribute { Bold = 0, Italic = 1, Underline = 2 };
    TextAttributeAction(Worksheet *ws, int attribute, QObject *parent);

public Q_SLOTS:
    // Hides the signal QAction::triggered; a connection from the signal has to name it through
    // QAction.
    void triggered(bool checked);

protected:
    void updateCharFormat(const QTextCharFormat &fmt) override;

private:
    int attribute;
};

class AlignmentAction : public FormatAction
{
    Q_OBJECT

public:
    AlignmentAction(Worksheet *ws, int alignment, QObject *parent);

public Q_SLOTS:
    void triggered(bool checked);

protected:
    void updateBlockFormat(const QTextBlockFormat &fmt) override;

private:
    int alignment;
};

class RiseAction : public FormatAction
{
    Q_OBJECT

public:
    RiseAction(Worksheet *ws, int rise, QObject *parent);

public Q_SLOTS:
    void triggered(bool checked);
    void maybeTrigger(bool otherChecked);

protected:
    void updateCharFormat(const QTextCharFormat &fmt) override;

private:
    int rise;
};

class ColorAction : public FormatWidgetAction
{
    Q_OBJECT

public:
    ColorAction(Worksheet *ws, QObject *parent);

public Q_SLOTS:
    void activated(QColor newColor);

protected:
    QWidget *createWidget(QWidget *parent) override;
    void updateWidget(QWidget *w) override;
    void updateCharFormat(const QTextCharFormat &fmt) override;

private:
    // Kept in the action, not in a widget: QWidgetAction can make one widget for each toolbar or
    // menu that shows it, and all of them have to show the same colour.
    QColor color;
};

class FontButtonAction : public FormatWidgetAction
{
    Q_OBJECT

public:
    FontButtonAction(Worksheet *ws, QObject *parent);

public Q_SLOTS:
    void buttonClicked();

protected:
    QWidget *createWidget(QWidget *parent) override;
    void updateWidget(QWidget *w) override;
    void updateCharFormat(const QTextCharFormat &fmt) override;

private:
    QString family;
    int size = 0;
};

QAction *createFontButtonAction(Worksheet *ws, QObject *parent);
QAction *createColorAction(Worksheet *ws, QObject *parent);
QAction *createBoldAction(Worksheet *ws, QObject *parent);
QAction *createItalicAction(Worksheet *ws, QObject *parent);
QAction *createUnderlineAction(Worksheet *ws, QObject *parent);
QActionGroup *createAlignmentActions(Worksheet *ws, QObject *parent);
QActionGroup *createRiseActions(Worksheet *ws, QObject *parent);

} // namespace ui_impl
} // namespace sarn::ws
