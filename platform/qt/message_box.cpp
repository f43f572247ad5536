/*
 * Shows a modal message box, unless a handler has been set; then the handler gets the title and
 * text and no box appears.
 */
#include "platform/qt/message_box.h"

#include <QMessageBox>

namespace platform {
namespace {
MessageHandler& Handler() {
  static MessageHandler handler;
  return handler;
}
}  // namespace

void SetMessageHandler(MessageHandler handler) { Handler() = std::move(handler); }

void ShowMessage(QWidget* parent, const QString& title, const QString& text) {
  if (Handler()) {
    Handler()(title, text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace platform
