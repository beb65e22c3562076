#pragma once
// Column widths of a small read-only table from what it holds, so that no heading or cell is cut
// in either language.
#include <algorithm>

#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>

namespace tavo::ui {

// Every column as wide as its widest cell or heading; returns the sum.
inline int fit_columns(QTreeWidget* table) {
  const QFontMetrics cells(table->font());
  const QFontMetrics headings(table->header()->font());
  int sum = 0;
  for (int c = 0; c < table->columnCount(); ++c) {
    int width = headings.horizontalAdvance(table->headerItem()->text(c)) + 28;
    for (int r = 0; r < table->topLevelItemCount(); ++r)
      width = std::max(width, cells.horizontalAdvance(table->topLevelItem(r)->text(c)) + 24);
    table->header()->setSectionResizeMode(c, QHeaderView::Interactive);
    table->setColumnWidth(c, width);
    sum += width;
  }
  return sum;
}

}  // namespace tavo::ui
