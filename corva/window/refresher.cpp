/*
 * Runs the refresh function on a worker object that lives on thread_ and brings the result back as
 * refreshed; running_ and again_ fold requests made during a run into a single follow-up.
 */
#include "corva/window/refresher.h"

#include <utility>

namespace window {

Refresher::Refresher(RefreshFunction refresh, QObject* parent)
    : QObject(parent), refresh_(std::move(refresh)), worker_(new QObject) {
  thread_.setObjectName(QStringLiteral("corva refresh"));
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
}

Refresher::~Refresher() {
  thread_.quit();
  thread_.wait();
}

void Refresher::request() {
  if (running_) {
    again_ = true;
    return;
  }
  start();
}

void Refresher::start() {
  running_ = true;
  again_ = false;
  // Queued to the worker, so refresh_ runs on thread_ and request returns at once.
  QMetaObject::invokeMethod(
      worker_,
      [this] {
        std::vector<readings::SlotReading> found = refresh_();
        // Back on the Refresher's thread; dropped there if it is gone by then.
        QMetaObject::invokeMethod(
            this, [this, found = std::move(found)]() mutable { finished(std::move(found)); }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void Refresher::finished(std::vector<readings::SlotReading> found) {
  running_ = false;
  emit refreshed(found);
  // Requests made during the run, however many, set a single follow-up.
  if (again_) start();
}

}  // namespace window
