// A radio group whose ItemIndex behaves like the classic component: selecting another item by code
// raises the click at once, selecting the selected one does nothing, past the end means the last.
#pragma once
#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    // Lays the items out column by column, as many rows as the given columns need for them.
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);

    // New items in the same rows, with as many columns as they take; none is selected and no click
    // is raised.
    void SetItems(const QStringList& items);
    int ColumnCount() const;
    // The width that makes `columns` columns each as wide as `baseColumns` of them are in `width`.
    int WidthFor(int columns, int width, int baseColumns) const;

    int ItemIndex() const { return itemIndex; }
    void SetItemIndex(int index);
    int Count() const;
    QRadioButton* Item(int index) const;

signals:
    void OnClick();

private:
    void Toggled(int id, bool checked);

    QButtonGroup* group;
    class QGridLayout* grid;
    class QStyle* compactStyle;
    int rows;
    int itemIndex = -1;
};
