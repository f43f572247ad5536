/*
 * Shows a modal OK box, unless a scope has installed a non-empty handler, which then gets the
 * title and text instead.
 */
#include "shell/message_box.h"

#include <QMessageBox>

namespace shell {
void ShowMessage(QWidget* parent, const QString& title, const QString& text) {
  if (const MessageHandler* handler = ScopedMessageHandler::Installed(); handler && *handler) {
    (*handler)(title, text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace shell
