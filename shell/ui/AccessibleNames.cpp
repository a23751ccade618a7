#include "shell/ui/AccessibleNames.h"

#include "shell/ui/AccessibleItemView.h"
#include "shell/ui/Captions.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeView>

namespace zel {

namespace {

// On this desktop the toolkit names a combo box by its current value and leaves the label to a
// relation, so a box without a visible label is announced as "10" or "Normal". Ours carry the name
// of their caption (or their buddy label) and the value as value.
class AccessibleComboBox : public QAccessibleWidget {
public:
    explicit AccessibleComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return box()->isEditable() && box()->lineEdit() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable() && box()->lineEdit())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override {
        if (!c) return -1;
        if (c->object() == box()->view()) return 0;
        if (box()->lineEdit() && c->object() == box()->lineEdit()) return 1;
        return -1;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(object()); }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QComboBox")) {
        if (auto* box = qobject_cast<QComboBox*>(object)) return new AccessibleComboBox(box);
    }
    // Tree and list views, the program's own and the toolkit's, offer only the columns they show.
    if (className == QLatin1String("QTreeView")) {
        if (auto* view = qobject_cast<QTreeView*>(object)) return NewAccessibleItemView(view);
    }
    return nullptr;
}

// The factory installed last is asked first, and the application object installs the toolkit's own
// when it is made: ours goes in once the application exists, before the first window is named.
void ensureFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

void SetAccessibleCaption(QWidget* w, const QString& caption) {
    if (!w) return;
    ensureFactory();
    const QString name = PlainCaption(caption);
    w->setAccessibleName(name);
    if (auto* box = qobject_cast<QComboBox*>(w); box && box->lineEdit()) box->lineEdit()->setAccessibleName(name);
}

} // namespace zel
