#pragma once
// The copy of the program that owns a data folder listens on a local socket named after the
// folder; a second copy started on the same folder asks it to bring its window forward.
#include <filesystem>
#include <functional>

#include <QObject>
#include <QString>

class QLocalServer;

namespace tavo {

class InstanceChannel : public QObject {
  Q_OBJECT

 public:
  // The socket name of a data folder.
  static QString name_for(const std::filesystem::path& folder);
  // Listens for `folder` (the caller holds the folder's lock, so a socket left by a killed copy
  // is taken over); `on_request` runs on this thread for each request.
  InstanceChannel(const std::filesystem::path& folder, std::function<void()> on_request, QObject* parent = nullptr);
  bool listening() const;
  // Asks the copy that listens for `folder` to come forward; false when none answered within
  // `timeout_ms`.
  static bool ask_to_come_forward(const std::filesystem::path& folder, int timeout_ms = 1000);

 private:
  QLocalServer* server_ = nullptr;
  std::function<void()> on_request_;
};

}  // namespace tavo
