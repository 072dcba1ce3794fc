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
    : QGroupBox(caption, parent), group(new QButtonGroup(this)), grid(new QGridLayout(this)),
      compactStyle(new TCompactRadioStyle(QApplication::style()->name())),
      rows(std::max(1, (static_cast<int>(items.size()) + columns - 1) / columns))
{
    compactStyle->setParent(this);
    grid->setContentsMargins(8, 0, 8, 2);
    grid->setVerticalSpacing(0);
    grid->setHorizontalSpacing(5);
    SetItems(items);
    // Toggled, not clicked: arrow keys select items too, and a click on the selected item is no change.
    connect(group, &QButtonGroup::idToggled, this, &TRadioGroup::Toggled);
}

void TRadioGroup::SetItems(const QStringList& items)
{
    itemIndex = -1;
    for (QAbstractButton* button : group->buttons()) {
        group->removeButton(button);
        delete button;
    }
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->setColumnStretch(c, 0);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        button->setStyle(compactStyle);
        group->addButton(button, i);
        grid->addWidget(button, i % rows, i / rows, Qt::AlignLeft); // column by column, each only as wide as its text
        button->show(); // at once, even where the group is up already
    }
    // Columns of one width, so that added columns leave the first ones where they were.
    for (int c = 0; c < ColumnCount(); ++c)
        grid->setColumnStretch(c, 1);
    grid->activate();
}

int TRadioGroup::ColumnCount() const
{
    return (Count() + rows - 1) / rows;
}

int TRadioGroup::WidthFor(int columns, int width, int baseColumns) const
{
    const QMargins margins = grid->contentsMargins();
    const int frame = this->width() - contentsRect().width();
    const int pitch = (width - frame - margins.left() - margins.right() + grid->horizontalSpacing()) / baseColumns;
    return width + (columns - baseColumns) * pitch;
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
