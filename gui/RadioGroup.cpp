#include "gui/RadioGroup.h"
#include <QButtonGroup>
#include <QApplication>
#include <algorithm>
#include <QGridLayout>
#include <QProxyStyle>
#include <QRadioButton>

namespace {
// The group was laid out for 8 rows of small radio circles: the style's larger circles would
// overlap one another and be cut by the group's lower edge.
class TCompactRadioStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int base = QProxyStyle::pixelMetric(metric, option, widget);
        if (metric == PM_ExclusiveIndicatorWidth || metric == PM_ExclusiveIndicatorHeight)
            return std::min(base, 11);
        if (metric == PM_RadioButtonLabelSpacing)
            return std::min(base, 4);
        return base;
    }
};
} // namespace

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), group(new QButtonGroup(this))
{
    auto* style = new TCompactRadioStyle(QApplication::style()->name());
    style->setParent(this);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 0, 8, 2);
    grid->setVerticalSpacing(0);
    const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        button->setStyle(style);
        group->addButton(button, i);
        grid->addWidget(button, i % rows, i / rows); // column by column
    }
    // Toggled, not clicked: arrow keys select items too, and a click on the selected item is no change.
    connect(group, &QButtonGroup::idToggled, this, &TRadioGroup::Toggled);
}

int TRadioGroup::Count() const
{
    return static_cast<int>(group->buttons().size());
}

QRadioButton* TRadioGroup::Item(int index) const
{
    return qobject_cast<QRadioButton*>(group->button(index));
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index >= Count())
        index = Count() - 1;
    if (index == itemIndex)
        return;
    itemIndex = index;
    if (index < 0) {
        group->setExclusive(false);
        if (QAbstractButton* checked = group->checkedButton())
            checked->setChecked(false);
        group->setExclusive(true);
        return;
    }
    group->button(index)->setChecked(true);
    emit OnClick();
}

void TRadioGroup::Toggled(int id, bool checked)
{
    if (!checked || id == itemIndex)
        return;
    itemIndex = id;
    emit OnClick();
}
