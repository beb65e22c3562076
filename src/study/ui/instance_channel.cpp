/*
 * Gives each data folder one local-socket name, taken from a hash of its path, so the copy of the
 * program that owns the folder can listen on it and a second copy can reach it. The constructor
 * clears any old socket under that name and listens. Each request that carries the request word
 * gets "ok" back and runs the callback. ask_to_come_forward is the other side: it connects, sends
 * the request and waits for a reply that begins with "ok".
 */
#include "study/ui/instance_channel.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "support/log.h"
#include "support/sha256.h"

namespace tavo {
namespace {
constexpr char kRequest[] = "come-forward\n";
}

QString InstanceChannel::name_for(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder written in different ways (relative, with "..") gives the same name. If
  // canonicalising fails, the path is hashed as given. Only 24 hex digits of the hash are kept.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
  return QString::fromStdString("tavo-study-" + sha256_hex((ec ? folder : canonical).string()).substr(0, 24));
}

InstanceChannel::InstanceChannel(const std::filesystem::path& folder, std::function<void()> on_request,
                                 QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), on_request_(std::move(on_request)) {
  const QString name = name_for(folder);
  // Without this, a socket left by a copy that was killed would make listen fail.
  QLocalServer::removeServer(name);
  // On failure the object still exists, but listening() is false and the callback never runs.
  if (!server_->listen(name)) {
    log::get("main")->warn("A second copy cannot ask this one to come forward: {}",
                           server_->errorString().toStdString());
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // The word may appear anywhere in what arrived, so the trailing newline is not required.
        if (!socket->readAll().contains("come-forward")) return;
        socket->write("ok\n");
        socket->flush();
        if (on_request_) on_request_();
      });
    }
  });
}

bool InstanceChannel::listening() const { return server_->isListening(); }

bool InstanceChannel::ask_to_come_forward(const std::filesystem::path& folder, int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(name_for(folder));
  // Each of the three waits gets the full timeout, so with the default 1000 ms a call can take
  // about 3000 ms.
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kRequest);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  const bool answered = socket.waitForReadyRead(timeout_ms) && socket.readAll().startsWith("ok");
  socket.disconnectFromServer();
  return answered;
}

}  // namespace tavo
