#pragma once
// A server call run on a worker thread while the window keeps taking input. Its one result
// is handed to `done` on the interface thread by a polling one-shot timer, unless the call
// was cancelled first or its window is gone by then.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "study/core/background_job.h"

namespace tavo::ui {

inline constexpr int BACKGROUND_POLL_MS = 50;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

namespace detail {
template <class T>
void poll(QObject* context, std::shared_ptr<Mailbox<T>> box, CancelFlag cancel, std::function<void(T)> done) {
  QTimer::singleShot(BACKGROUND_POLL_MS, context, [context, box, cancel, done = std::move(done)]() mutable {
    if (cancel && cancel->load()) return;  // dropped: the user stopped waiting
    std::optional<T> result = box->take();
    if (!result) return poll<T>(context, std::move(box), std::move(cancel), std::move(done));
    done(std::move(*result));
  });
}
}  // namespace detail

// Starts `work` through `runner`; `cancel` set later (by a Cancel button) drops the result and,
// when the work's requests watch the same flag, stops them.
template <class T>
void run_in_background(QObject* context, std::function<T()> work, std::function<void(T)> done,
                       CancelFlag cancel = nullptr, const BackgroundRunner& runner = run_on_worker_thread) {
  auto box = start_job<T>(runner, std::move(work));
  detail::poll<T>(context, std::move(box), std::move(cancel), std::move(done));
}

}  // namespace tavo::ui
