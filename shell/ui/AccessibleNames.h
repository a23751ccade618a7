#pragma once

#include <QString>

class QWidget;

namespace zel {

// Names of buttons that show only "...": what they choose.
constexpr int kChooseFileText = 41508, kChooseKnowledgeBaseText = 41509, kChoosePictureText = 41510;

// The name screen readers say for a control with this caption: the caption without its "&" mnemonic
// marks. An editable combo box's text field takes the same name.
void SetAccessibleCaption(QWidget* w, const QString& caption);

} // namespace zel
