#pragma once
// "Leeches": the mistake cards missed too often and the suspended ones, with Suspend, Resume
// and Reset. The rows and their texts come from the core (leech_rows); the window only shows
// them and passes the buttons on to the deck.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "study/core/mistake_review.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tavo {

class DialogService;

class LeechesWindow : public QDialog {
  Q_OBJECT

 public:
  // `changed` runs after every change that was stored (the due count, a sync).
  LeechesWindow(QWidget* parent, MistakeStore& store, std::int64_t threshold,
                std::function<std::string(const std::string&)> local_title, DialogService& dialogs,
                std::function<void()> changed);

  // Reads the list again, keeping the selected card selected.
  void reload();
  void _suspend();
  void _resume();
  void _reset();

  const std::vector<LeechRow>& rows() const { return rows_; }
  QTreeWidget* table() const { return table_; }

 private:
  const LeechRow* selected() const;
  // Runs a change of the selected card; a failure is told and nothing else happens.
  void change(const std::function<bool(const Card&)>& fn);
  void update_buttons();

  MistakeStore& store_;
  std::int64_t threshold_;
  std::function<std::string(const std::string&)> local_title_;
  DialogService& dialogs_;
  std::function<void()> changed_;
  std::vector<LeechRow> rows_;
  QLabel* intro_ = nullptr;
  QTreeWidget* table_ = nullptr;
  QPushButton* suspend_ = nullptr;
  QPushButton* resume_ = nullptr;
  QPushButton* reset_ = nullptr;
};

}  // namespace tavo
