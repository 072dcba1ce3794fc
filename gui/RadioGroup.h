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
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);

    int ItemIndex() const { return itemIndex; }
    void SetItemIndex(int index);
    int Count() const;
    QRadioButton* Item(int index) const;

signals:
    void OnClick();

private:
    void Toggled(int id, bool checked);

    QButtonGroup* group;
    int itemIndex = -1;
};
