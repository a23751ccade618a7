#pragma once

#include <QDialog>
#include <QVariantMap>

#include "editor/TableMarkup.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace zel {

// A colour box of the colour list: "default", the named colours, a value of the document, "Custom".
class ColourBox;

// "Insert Table" and "Table Property".
class TFrmTable : public QDialog {
    Q_OBJECT
public:
    TFrmTable(bool insert, QWidget* parent = nullptr);
    void setFields(const TableFields& f);
    TableFields fields() const;
    // The table attributes the dialog shows ("" clears one).
    QVariantMap attributes() const;
    // Fills the dialog from a table's attributes.
    void setAttributes(const QVariantMap& a);

    QSpinBox* rowsBox() const { return rows_; }
    QSpinBox* columnsBox() const { return columns_; }
    QSpinBox* widthBox() const { return width_; }
    QComboBox* widthMode() const { return widthMode_; }
    QComboBox* alignBox() const { return align_; }
    QComboBox* bgColourBox() const;
    QComboBox* borderColourBox() const;
    QCheckBox* pictureCheck() const { return usePicture_; }
    QLineEdit* pictureEdit() const { return picture_; }
    QSpinBox* borderBox() const { return border_; }
    QSpinBox* spacingBox() const { return spacing_; }
    QSpinBox* paddingBox() const { return padding_; }
    QGroupBox* sizeGroup() const { return size_; }

    void accept() override;

private:
    bool insert_;
    QGroupBox* size_;
    QSpinBox* rows_;
    QSpinBox* columns_;
    QSpinBox* width_;
    QComboBox* widthMode_;
    QComboBox* align_;
    ColourBox* bgColour_;
    ColourBox* borderColour_;
    QCheckBox* usePicture_;
    QLineEdit* picture_;
    QSpinBox* border_;
    QSpinBox* spacing_;
    QSpinBox* padding_;
};

// "Cell Property" for one or several cells.
class TFrmCell : public QDialog {
    Q_OBJECT
public:
    explicit TFrmCell(QWidget* parent = nullptr);
    void setAttributes(const QVariantMap& a);
    // The cell attributes the dialog shows ("" clears one, nowrap true/false).
    QVariantMap attributes() const;

    QComboBox* bgColourBox() const;
    QComboBox* borderColourBox() const;
    QComboBox* alignBox() const { return align_; }
    QComboBox* valignBox() const { return valign_; }
    QCheckBox* widthCheck() const { return useWidth_; }
    QSpinBox* widthBox() const { return width_; }
    QComboBox* widthMode() const { return widthMode_; }
    QCheckBox* heightCheck() const { return useHeight_; }
    QSpinBox* heightBox() const { return height_; }
    QComboBox* heightMode() const { return heightMode_; }
    QCheckBox* noWrapCheck() const { return noWrap_; }
    QCheckBox* pictureCheck() const { return usePicture_; }
    QLineEdit* pictureEdit() const { return picture_; }

private:
    ColourBox* bgColour_;
    ColourBox* borderColour_;
    QComboBox* align_;
    QComboBox* valign_;
    QCheckBox* useWidth_;
    QSpinBox* width_;
    QComboBox* widthMode_;
    QCheckBox* useHeight_;
    QSpinBox* height_;
    QComboBox* heightMode_;
    QCheckBox* noWrap_;
    QCheckBox* usePicture_;
    QLineEdit* picture_;
};

// "Split Cell": into rows or columns, 2 to 100 of them.
class TFrmSplitCell : public QDialog {
    Q_OBJECT
public:
    explicit TFrmSplitCell(QWidget* parent = nullptr);
    bool intoRows() const;
    int number() const;
    QRadioButton* rowsButton() const { return rows_; }
    QRadioButton* columnsButton() const { return columns_; }
    QSpinBox* numberBox() const { return number_; }
    void accept() override;

private:
    QRadioButton* rows_;
    QRadioButton* columns_;
    QSpinBox* number_;
};

} // namespace zel
