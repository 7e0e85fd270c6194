// What the toolkit's controls tell the accessibility interface (screen readers, AT-SPI) beyond
// what Qt infers from the widget classes.
#pragma once

#include <QAccessible>

class QTableView;
class QWidget;

namespace vcl {

// Installs the toolkit's accessibility factory (once; TToolkit does it).
void InstallAccessibility();

// The widget is shown to the accessibility interface with this role (a form as a frame, a
// panel with a caption as a label), named as Qt names a widget of that role. It may be changed
// at any time.
void SetAccessibleRole(QWidget* widget, QAccessible::Role role);

// The grid's view is shown as a table of read-only cells, without Qt's actions on them; the
// model's AccessibleTextRole names a cell where it has one (the indicator cells).
void MarkAsGridView(QTableView* view);

}  // namespace vcl
