/*
 * Provides the actions that show and change the character and block format in a Worksheet. The
 * worksheet's format signals reach the two base classes, which enable or disable the action and
 * pass a valid format to its update hook. A user's choice goes the other way, through the action's
 * own slot to applyCharFormat() or applyBlockFormat(). The hooks use setters that emit neither
 * triggered() nor activated(), so showing a format does not apply it again. Actions with widgets
 * keep the shown value themselves and copy it to each widget they created.
 */
#include "sarnws/formatactions.h"

#include "sarnws/richtext.h"
#include "sarnws/worksheet.h"
#include "sarnws/wsdiag_p.h"

#include <QFontDialog>
#include <QFontInfo>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace sarn::ws {

namespace {
// Qt 4's bold; stored and compared on Qt 6's scale.
int boldWeight()
{
    return rt::weightFromLegacy(75);
}
} // namespace

ColorComboBox::ColorComboBox(QWidget *parent) : QComboBox(parent)
{
    // The names are only marked for translation here; tr() looks them up when the items are added,
    // in the context named here.
    const struct {
        const char *name;
        Qt::GlobalColor color;
    } colors[] = {
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Black"), Qt::black},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "White"), Qt::white},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Red"), Qt::red},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Dark red"), Qt::darkRed},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Green"), Qt::green},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Dark green"), Qt::darkGreen},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Blue"), Qt::blue},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Dark blue"), Qt::darkBlue},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Cyan"), Qt::cyan},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Dark cyan"), Qt::darkCyan},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Magenta"), Qt::magenta},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Dark magenta"), Qt::darkMagenta},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Yellow"), Qt::yellow},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Dark yellow"), Qt::darkYellow},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Gray"), Qt::gray},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Dark gray"), Qt::darkGray},
        {QT_TRANSLATE_NOOP("sarn::ws::ColorComboBox", "Light gray"), Qt::lightGray},
    };
    for (const auto &c : colors) {
        QPixmap swatch(12, 12);
        swatch.fill(Qt::transparent);
        QPainter p(&swatch);
        p.setPen(Qt::gray);
        p.setBrush(QColor(c.color));
        // A one-pixel outline reaches one pixel beyond the given width and height, so 11 fills the
        // 12-pixel swatch exactly.
        p.drawRect(0, 0, 11, 11);
        // Painting must be finished before the icon takes its copy of the pixmap.
        p.end();
        // The colour travels as item data; setColor() and activatedIndex() go by it, never by the
        // translated name.
        addItem(QIcon(swatch), tr(c.name), QColor(c.color));
    }
    // QComboBox emits this signal for a choice by the user, not for setCurrentIndex(), so
    // setColor() causes no activated().
    connect(this, qOverload<int>(&QComboBox::activated), this, &ColorComboBox::activatedIndex);
}

void ColorComboBox::setColor(const QColor &color)
{
    // Remembered even when no item has this colour; choosing any item then counts as a change.
    current = color;
    for (int i = 0; i < count(); ++i) {
        if (itemData(i).value<QColor>() == color) {
            setCurrentIndex(i);
            return;
        }
    }
}

void ColorComboBox::activatedIndex(int index)
{
    const QColor c = itemData(index).value<QColor>();
    // Choosing the colour already set again is not reported.
    if (c == current)
        return;
    // Stored before the signal, because ColorAction answers it by calling setColor() on this same
    // box.
    current = c;
    Q_EMIT activated(c);
}

QSize ColorComboBox::sizeHint() const
{
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // Measured from a sample text instead of the items, so the width does not depend on how long
    // the translated names are. The style adds its frame and arrow.
    const QSize contents(fontMetrics().horizontalAdvance(QStringLiteral("Custom 99")) + 20,
                         fontMetrics().height() + 4);
    return style()->sizeFromContents(QStyle::CT_ComboBox, &opt, contents, this);
}

namespace ui_impl {

FormatAction::FormatAction(Worksheet *ws, QObject *parent) : QAction(parent), ws(ws)
{
    // Each action listens to both signals, whichever kind of format it shows. Both set the enabled
    // state, so the one that arrives last decides it.
    connect(ws, &Worksheet::currentCharFormatChanged, this,
            &FormatAction::currentCharFormatChanged);
    connect(ws, &Worksheet::currentBlockFormatChanged, this,
            &FormatAction::currentBlockFormatChanged);
}

void FormatAction::currentCharFormatChanged(bool valid, const QTextCharFormat &fmt)
{
    setEnabled(valid);
    // Without a valid format the hook is not called, and the disabled action goes on showing the
    // last one.
    if (valid)
        updateCharFormat(fmt);
}

void FormatAction::currentBlockFormatChanged(bool valid, const QTextBlockFormat &fmt)
{
    setEnabled(valid);
    if (valid)
        updateBlockFormat(fmt);
}

FormatWidgetAction::FormatWidgetAction(Worksheet *ws, QObject *parent)
    : QWidgetAction(parent), ws(ws)
{
    // The same wiring as in FormatAction, repeated because this class has to derive from
    // QWidgetAction; a change to one belongs in the other as well.
    connect(ws, &Worksheet::currentCharFormatChanged, this,
            &FormatWidgetAction::currentCharFormatChanged);
    connect(ws, &Worksheet::currentBlockFormatChanged, this,
            &FormatWidgetAction::currentBlockFormatChanged);
}

void FormatWidgetAction::currentCharFormatChanged(bool valid, const QTextCharFormat &fmt)
{
    setEnabled(valid);
    if (valid)
        updateCharFormat(fmt);
}

void FormatWidgetAction::currentBlockFormatChanged(bool valid, const QTextBlockFormat &fmt)
{
    setEnabled(valid);
    if (valid)
        updateBlockFormat(fmt);
}

void FormatWidgetAction::updateWidgets()
{
    // An action placed in several toolbars has a widget in each, and all of them must show the
    // same value.
    for (QWidget *w : createdWidgets())
        updateWidget(w);
}

TextAttributeAction::TextAttributeAction(Worksheet *ws, int attribute, QObject *parent)
    : FormatAction(ws, parent), attribute(attribute)
{
    setCheckable(true);
    // triggered() comes from the user, while setChecked() emits only toggled(). Connecting to
    // toggled() instead would apply the format each time the cursor's format is shown.
    connect(this, &QAction::triggered, this, &TextAttributeAction::triggered);
}

void TextAttributeAction::updateCharFormat(const QTextCharFormat &fmt)
{
    switch (attribute) {
        // Only exactly this weight counts as bold; a lighter or heavier one shows the button
        // unchecked.
        case Bold: setChecked(fmt.fontWeight() == boldWeight()); break;
        case Italic: setChecked(fmt.fontItalic()); break;
        // True for the single underline only, the style that triggered() sets; a wavy or dotted
        // one shows as off.
        case Underline: setChecked(fmt.fontUnderline()); break;
    }
}

void TextAttributeAction::triggered(bool checked)
{
    if (!ws)
        return;
    // Holds just the one property of this button, so the format says nothing about the others.
    QTextCharFormat f;
    switch (attribute) {
        // Switching off sets the normal weight explicitly; a format without the property would not
        // say that bold is to end.
        case Bold: f.setFontWeight(checked ? boldWeight() : int(QFont::Normal)); break;
        case Italic: f.setFontItalic(checked); break;
        case Underline:
            f.setUnderlineStyle(checked ? QTextCharFormat::SingleUnderline
                                        : QTextCharFormat::NoUnderline);
            break;
    }
    ws->applyCharFormat(f);
}

AlignmentAction::AlignmentAction(Worksheet *ws, int alignment, QObject *parent)
    : FormatAction(ws, parent), alignment(alignment)
{
    setCheckable(true);
    connect(this, &QAction::triggered, this, &AlignmentAction::triggered);
}

void AlignmentAction::updateBlockFormat(const QTextBlockFormat &fmt)
{
    // For a block without this property alignment() answers left, which would check "Align Left"
    // without the block asking for it. The group is left as it was instead.
    if (!fmt.hasProperty(QTextFormat::BlockAlignment))
        return;
    // Only ever checks: the exclusive group of createAlignmentActions() unchecks the button that
    // was on before.
    if (int(fmt.alignment()) == alignment)
        setChecked(true);
}

void AlignmentAction::triggered(bool checked)
{
    if (!ws || !checked)
        return;
    QTextBlockFormat f;
    f.setAlignment(Qt::Alignment(alignment));
    ws->applyBlockFormat(f);
}

RiseAction::RiseAction(Worksheet *ws, int rise, QObject *parent)
    : FormatAction(ws, parent), rise(rise)
{
    setCheckable(true);
    connect(this, &QAction::triggered, this, &RiseAction::triggered);
}

void RiseAction::updateCharFormat(const QTextCharFormat &fmt)
{
    // Each rise action compares for itself, as their group is not exclusive. With an alignment
    // that none of them stands for, all are unchecked.
    setChecked(int(fmt.verticalAlignment()) == rise);
}

void RiseAction::triggered(bool checked)
{
    // Switching superscript or subscript off does nothing here; maybeTrigger() of the hidden
    // normal action handles that.
    if (!ws || !checked)
        return;
    QTextCharFormat f;
    f.setVerticalAlignment(QTextCharFormat::VerticalAlignment(rise));
    ws->applyCharFormat(f);
}

// Receives the new checked state of superscript or subscript. Clicking a checked superscript sends
// false, and the normal alignment is applied; when one is switched on, that action applies its own
// alignment and nothing is left to do here.
void RiseAction::maybeTrigger(bool otherChecked)
{
    if (!otherChecked) {
        setChecked(true);
        // Called directly, since setChecked() does not emit triggered().
        triggered(true);
    }
}

ColorAction::ColorAction(Worksheet *ws, QObject *parent) : FormatWidgetAction(ws, parent) {}

QWidget *ColorAction::createWidget(QWidget *parent)
{
    auto *combo = new ColorComboBox(parent);
    combo->setFocusPolicy(Qt::FocusPolicy(9));
    connect(combo, &ColorComboBox::activated, this, &ColorAction::activated);
    // The widget may be made long after the last format signal, so it starts from the stored
    // colour.
    updateWidget(combo);
    return combo;
}

void ColorAction::updateWidget(QWidget *w)
{
    // The hook takes any QWidget; a wrong type is reported and left alone rather than used through
    // a null pointer.
    auto *combo = qobject_cast<ColorComboBox *>(w);
    if (!combo) {
        diag::assertionFailed(SARNWS_FUNC, "combo != 0");
        return;
    }
    combo->setColor(color);
}

void ColorAction::updateCharFormat(const QTextCharFormat &fmt)
{
    // Text without a foreground has an empty brush, whose colour is black, so it is shown as
    // "Black".
    color = fmt.foreground().color();
    updateWidgets();
}

void ColorAction::activated(QColor newColor)
{
    if (newColor == color || !ws)
        return;
    color = newColor;
    QTextCharFormat f;
    f.setForeground(QBrush(newColor));
    ws->applyCharFormat(f);
    // Brings the boxes in other toolbars to the colour chosen in this one.
    updateWidgets();
}

FontButtonAction::FontButtonAction(Worksheet *ws, QObject *parent) : FormatWidgetAction(ws, parent)
{}

QWidget *FontButtonAction::createWidget(QWidget *parent)
{
    auto *b = new QPushButton(parent);
    connect(b, &QPushButton::clicked, this, &FontButtonAction::buttonClicked);
    updateWidget(b);
    return b;
}

void FontButtonAction::updateWidget(QWidget *w)
{
    auto *b = qobject_cast<QPushButton *>(w);
    if (!b) {
        diag::assertionFailed(SARNWS_FUNC, "b != 0");
        return;
    }
    b->setText(QStringLiteral("%1, %2").arg(family).arg(size));
}

void FontButtonAction::updateCharFormat(const QTextCharFormat &fmt)
{
    // Only the first family of the list is shown; the others are its fallbacks.
    const QStringList families = fmt.fontFamilies().toStringList();
    family = families.isEmpty() ? QString() : families.first();
    // Rounded to whole points, so 10.5 is shown as 11. A format without a point size gives 0,
    // which is replaced by the worksheet's size below.
    size = qRound(fmt.fontPointSize());
    if (ws) {
        if (family.isEmpty())
            family = ws->font().family();
        // pointSize() is -1 for a font whose size is set in pixels; hence the lower bound of 1
        // where the QFont is built below.
        if (size == 0)
            size = ws->font().pointSize();
    }
    // The font actually used: a family that is not installed (or an alias such as "Monospace")
    // is shown as what the font system puts in its place.
    if (!family.isEmpty())
        family = QFontInfo(QFont(family, qMax(size, 1))).family();
    updateWidgets();
}

void FontButtonAction::buttonClicked()
{
    if (!ws)
        return;
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, QFont(family, size), ws, tr("Choose Font"));
    // The dialog hands back the initial font when it is cancelled, so `ok` has to be asked.
    if (!ok || (chosen.family() == family && chosen.pointSize() == size))
        return;
    family = chosen.family();
    size = chosen.pointSize();
    QTextCharFormat f;
    // Takes over every property of the chosen font, its weight and slant included, not just the
    // family and size on the button.
    f.setFont(chosen);
    ws->applyCharFormat(f);
    updateWidgets();
}

QAction *createFontButtonAction(Worksheet *ws, QObject *parent)
{
    return new FontButtonAction(ws, parent);
}

QAction *createColorAction(Worksheet *ws, QObject *parent)
{
    return new ColorAction(ws, parent);
}

static QAction *attributeAction(Worksheet *ws, int attribute, const char *text, const char *icon,
                                QObject *parent)
{
    auto *a = new TextAttributeAction(ws, attribute, parent);
    // Translated at run time, so callers pass the untranslated literal, marked with QT_TR_NOOP.
    a->setText(TextAttributeAction::tr(text));
    a->setIcon(QIcon(QLatin1String(icon)));
    return a;
}

QAction *createBoldAction(Worksheet *ws, QObject *parent)
{
    return attributeAction(ws, TextAttributeAction::Bold, QT_TR_NOOP("Bold"), ":/icons32/bold.png",
                           parent);
}

QAction *createItalicAction(Worksheet *ws, QObject *parent)
{
    return attributeAction(ws, TextAttributeAction::Italic, QT_TR_NOOP("Italic"),
                           ":/icons32/italic.png", parent);
}

QAction *createUnderlineAction(Worksheet *ws, QObject *parent)
{
    return attributeAction(ws, TextAttributeAction::Underline, QT_TR_NOOP("Underline"),
                           ":/icons32/underline.png", parent);
}

QActionGroup *createAlignmentActions(Worksheet *ws, QObject *parent)
{
    auto *group = new QActionGroup(parent);
    // AlignmentAction::updateBlockFormat() relies on this, as it never unchecks a button itself.
    group->setExclusive(true);
    const struct {
        int alignment;
        const char *text;
        const char *icon;
    } items[] = {
        {Qt::AlignLeft, QT_TRANSLATE_NOOP("sarn::ws::ui_impl::AlignmentAction", "Align Left"),
         ":/icons32/justify-left.png"},
        {Qt::AlignHCenter, QT_TRANSLATE_NOOP("sarn::ws::ui_impl::AlignmentAction", "Center"),
         ":/icons32/justify-center.png"},
        {Qt::AlignRight, QT_TRANSLATE_NOOP("sarn::ws::ui_impl::AlignmentAction", "Align Right"),
         ":/icons32/justify-right.png"},
        {Qt::AlignJustify, QT_TRANSLATE_NOOP("sarn::ws::ui_impl::AlignmentAction", "Justify"),
         ":/icons32/justify-fill.png"}};
    for (const auto &i : items) {
        // The group is the parent of its actions, so they are deleted together with it.
        auto *a = new AlignmentAction(ws, i.alignment, group);
        a->setText(AlignmentAction::tr(i.text));
        a->setIcon(QIcon(QLatin1String(i.icon)));
        group->addAction(a);
    }
    return group;
}

QActionGroup *createRiseActions(Worksheet *ws, QObject *parent)
{
    auto *group = new QActionGroup(parent);
    // An exclusive group would not let the user click a checked button off, which is the way back
    // to normal text here.
    group->setExclusive(false);
    auto *normal = new RiseAction(ws, QTextCharFormat::AlignNormal, group);
    // Never shown: it is there to apply the normal alignment when one of the other two is switched
    // off.
    normal->setVisible(false);
    auto *sup = new RiseAction(ws, QTextCharFormat::AlignSuperScript, group);
    sup->setText(RiseAction::tr("Superscript"));
    sup->setIconText(QStringLiteral("^"));
    auto *sub = new RiseAction(ws, QTextCharFormat::AlignSubScript, group);
    sub->setText(RiseAction::tr("Subscript"));
    sub->setIconText(QStringLiteral("_"));
    QObject::connect(sup, &QAction::triggered, normal, &RiseAction::maybeTrigger);
    QObject::connect(sub, &QAction::triggered, normal, &RiseAction::maybeTrigger);
    for (QAction *a :
         {static_cast<QAction *>(normal), static_cast<QAction *>(sup), static_cast<QAction *>(sub)})
        group->addAction(a);
    return group;
}

} // namespace ui_impl
} // namespace sarn::ws
